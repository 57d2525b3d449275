#include "journal/core/record_dispatch.h"

#include "journal/core/parse_state.h"

namespace zentrel {
namespace {

record_observer observer_fn = nullptr;
void* observer_context = nullptr;

}  // namespace

void set_record_observer(record_observer observer, void* context) {
    observer_fn = observer;
    observer_context = context;
}

void decode_log_record(byte_span record, uint64_t lsn_limit) {
    ++state.v.records_dispatched;
    try {
        if (observer_fn) observer_fn(record, lsn_limit, observer_context);
    } catch (...) {
        ++state.v.records_failed;
    }
}

}  // namespace zentrel
