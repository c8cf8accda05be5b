/*
 * Turns error values and prompt families into display text. EngineError::message chooses the
 * wording by kind and reads the fields that belong to it, passing Prompt errors on to
 * PromptError::message and naming the family of an unsupported pair through format_name. Decode
 * errors get their text when they are built, so message only puts a prefix before it.
 */
#include "engine/types.hpp"

#include <fmt/format.h>

namespace engine {

std::string_view format_name(Family family) {
  switch (family) {
    case Family::Plamo: return "PlamoPfml";
    case Family::HyMt2: return "HyMt2";
    case Family::Index: return "IndexTranslate";
  }
  // Reached only by a value outside the enum, which then reads as PLaMo.
  return "PlamoPfml";
}

std::string PromptError::message() const {
  // Settled before the switch because this kind names no field; what follows words an empty field.
  if (kind == Kind::StyleNeedsJapanese) return "a style (form) requires the target language to be ja";
  std::string field_text;
  switch (field.kind) {
    case PromptField::Kind::SourceText: field_text = "source text"; break;
    // Positions are printed as stored, with no offset: position 0 reads "history source #0".
    case PromptField::Kind::HistorySource:
      field_text = fmt::format("history source #{}", field.position);
      break;
    case PromptField::Kind::HistoryTranslation:
      field_text = fmt::format("history translation #{}", field.position);
      break;
    case PromptField::Kind::GlossarySource:
      field_text = fmt::format("glossary source #{}", field.position);
      break;
    case PromptField::Kind::GlossaryTarget:
      field_text = fmt::format("glossary target #{}", field.position);
      break;
  }
  return field_text + " must not be empty";
}

EngineError EngineError::decode(std::int32_t code) {
  EngineError e;
  e.kind = Kind::Decode;
  e.code = code;
  // Only 1 and -1 have their own wording. Code 2 becomes "Decode Error 2: unknown", which
  // message() shows as "decode failed: Decode Error 2: unknown".
  if (code == 1) e.text = "Decode Error 1: NoKvCacheSlot";
  else if (code == -1) e.text = "Decode Error -1: n_tokens == 0";
  else e.text = fmt::format("Decode Error {}: unknown", code);
  return e;
}

std::string EngineError::message() const {
  switch (kind) {
    case Kind::Prompt: return prompt.message();
    case Kind::Llama: return "llama.cpp: " + text;
    case Kind::ModelLoad: return "failed to load model: " + text;
    case Kind::Context: return "failed to create context: " + text;
    case Kind::Decode: return "decode failed: " + text;
    case Kind::Batch: return "batch error: " + text;
    case Kind::NotPlamoModel: return "not a PLaMo 3 Translate model: special token " + text + " is missing";
    case Kind::MissingControlToken: return "the selected model is missing the expected control token " + text;
    case Kind::UnsupportedPair:
      return fmt::format("the selected model requires a supported explicit language pair ({})",
                         format_name(family));
    case Kind::StyleUnsupported: return "the selected model does not support a style override";
    case Kind::RepeatedInstructions: return "the model repeated translation prompt instructions";
    case Kind::PromptTooLong:
      return fmt::format("prompt is too long: {} tokens for a context of {}", tokens, context);
  }
  // Every named kind has returned by now, so this covers only a value outside the enum.
  return text;
}

}  // namespace engine
