/*
 * Defines process-wide values and a reader that copies the edition flag under their mutex.
 */
#include "platform/net/shared_state.h"

std::mutex shared_state_mutex;
std::string goods_serial = "UNK";
std::string channel_serial = "UNK";
bool intl_edition = false;

bool read_intl_edition() {
    std::lock_guard<std::mutex> lock(shared_state_mutex);
    return intl_edition;
}
