#pragma once

// The translator window's render as plain data: its elements (app/common/elements.hpp) with the
// status the status line says.

#include "app/common/elements.hpp"
#include "app/view/types.hpp"

namespace tolvane::view {

using common::amount_in;
using common::Element;
using common::labelled;
using common::set_amount;

// The translator window's elements, with the status the status line ("status") says, as the
// view holds it.
struct WindowModel : common::ElementList {
  StatusKind status = status::NoModel{};
};

}  // namespace tolvane::view
