// The function-entry hooks of a build made with -finstrument-functions (the CMake option
// TOLVANE_TRACE_CALLS): records every call made, on one thread, while a chosen root function
// runs, as "depth offset" lines, the offset taken from the executable's load address.
// tools/call-trace/road names the offsets and counts the files the calls pass through.
//
// TOLVANE_TRACE_ROOT   the root function's offset in the executable (hexadecimal, as nm prints)
// TOLVANE_TRACE_OUT    the file the traces are appended to; one "trace" line starts each root call

#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#define NO_TRACE __attribute__((no_instrument_function))

static uintptr_t base;
static uintptr_t root;
static int configured;  // 1 tracing, 0 off
static FILE* out;
static __thread long depth = -1;  // -1: this thread is outside the root

// Read before main: calls made earlier are not traced (the root runs much later).
NO_TRACE __attribute__((constructor)) static void configure(void) {
  const char* r = getenv("TOLVANE_TRACE_ROOT");
  const char* o = getenv("TOLVANE_TRACE_OUT");
  Dl_info info;
  if (!r || !o || !dladdr((void*)&configure, &info)) return;
  base = (uintptr_t)info.dli_fbase;
  root = base + (uintptr_t)strtoull(r, NULL, 16);
  out = fopen(o, "a");
  configured = out != NULL;
}

NO_TRACE void __cyg_profile_func_enter(void* fn, void* site) {
  (void)site;
  if (!configured) return;
  if (depth < 0) {
    if ((uintptr_t)fn != root) return;
    depth = 0;
    fputs("trace\n", out);
  }
  fprintf(out, "%ld %lx\n", depth, (unsigned long)((uintptr_t)fn - base));
  ++depth;
}

NO_TRACE void __cyg_profile_func_exit(void* fn, void* site) {
  (void)fn;
  (void)site;
  if (depth < 0) return;
  if (--depth == 0) {
    depth = -1;
    fflush(out);
  }
}
