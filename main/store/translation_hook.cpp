#include "main/store/translation_hook.h"

#include <atomic>

namespace {
std::atomic<translate_fn> hook{nullptr};  // written once at start-up, read by scan threads
}  // namespace

void set_translate_hook(translate_fn fn) { hook.store(fn); }

std::u16string translate_key(std::string_view key) {
    translate_fn fn = hook.load();
    return fn ? fn(key) : std::u16string(u"NoText");
}
