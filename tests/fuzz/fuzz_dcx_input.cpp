// The converter's DCX reader over damaged files.
#include "fax_documents/image_readers.h"
#include "tests/fuzz/fuzz_image_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return ov::test::FuzzImageInput(data, size, "dcx", ov::docs::InitDcxConverter);
}
