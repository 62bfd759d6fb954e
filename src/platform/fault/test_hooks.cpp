/*
 * Keeps the process's single hook set, both pointers null until installed.
 */
#include "platform/fault/test_hooks.h"

#if defined(MORVAXEL_TEST_HOOKS)

namespace morvaxel::platform {
namespace {

TestHooks g_hooks;

}  // namespace

// Replaces both hooks together; TestHooks{} clears them.
void set_test_hooks(const TestHooks& hooks) { g_hooks = hooks; }

const TestHooks& test_hooks() { return g_hooks; }

}  // namespace morvaxel::platform

#endif
