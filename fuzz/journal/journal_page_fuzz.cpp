// Journal bytes of any shape through the page loop, the fix-up and the
// record walker: no crash, no hang, no read outside the input.
#include <cstddef>
#include <cstdint>

#include "journal/core/page_fixup.h"
#include "journal/core/parse_driver.h"

namespace {
void ignore(const char16_t*, const char*, const char*, const char*, const char*, void*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const zentrel::byte_span bytes(data, size);
    zentrel::journal_page fixed;
    zentrel::apply_fixup(bytes, fixed);
    zentrel::parse_journal_bytes(bytes, 0, nullptr, ignore);
    return 0;
}
