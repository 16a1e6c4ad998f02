#include "app_core/data_files.h"

#include <cstdint>
#include <cstdlib>

namespace {
// Decoding any bytes gives texts within their capacities, and encoding that again decodes the same.
template <class Record> void Check(const uint8_t* data, size_t size) {
    for (size_t at = 0; at + Record::kSize <= size; at += Record::kSize) {
        const Record r = Record::Decode(data + at);
        uint8_t again[Record::kSize];
        r.Encode(again);
        if (!(Record::Decode(again) == r)) std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Check<ov::app::FaxLogRecord>(data, size);
    Check<ov::app::VirtualFaxLogRecord>(data, size);
    Check<ov::app::AddressBookRecord>(data, size);
    Check<ov::app::ClientRecord>(data, size);
    return 0;
}
