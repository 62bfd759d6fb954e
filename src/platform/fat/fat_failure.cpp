// Why an operation of the engine fails: the cause that the failing check
// notes on the volume, handed on to the caller's failure record.
#include <utility>

#include "platform/fat/fat_internal.h"

namespace morvaxel::fat {
namespace {

bool noted(const Failure& cause) {
  return cause.error != 0 || !cause.reason.empty();
}

}  // namespace

int fail(const Volume* v, int code, std::string reason) {
  if (v != nullptr && !noted(v->cause)) v->cause.reason = std::move(reason);
  return code;
}

int fail_system(const Volume* v, int code, int error) {
  if (v != nullptr && !noted(v->cause)) v->cause.error = error;
  return code;
}

int hand_on(const Volume* v, int code, const char* step, Failure* why) {
  if (code == kOk) {
    if (v != nullptr && (noted(v->cause) || v->cause.operation != nullptr)) {
      v->cause = Failure{};
    }
    return code;
  }
  Failure cause;
  if (v != nullptr) cause = std::exchange(v->cause, Failure{});
  if (why != nullptr) {
    *why = std::move(cause);
    if (why->operation == nullptr) why->operation = step;
  }
  return code;
}

}  // namespace morvaxel::fat
