// Feeds arbitrary bytes to the found-file blob decoder; a record that
// decodes whole must encode back to a blob that decodes to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "main/store/blob_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    file_node record;
    if (!decode_file_node(data, size, record)) return 0;
    std::vector<uint8_t> again;
    if (!encode_file_node(record, again)) std::abort();
    file_node back;
    if (!decode_file_node(again.data(), again.size(), back) || !(back == record)) std::abort();
    return 0;
}
