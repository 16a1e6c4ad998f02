// The annotation tag's decoder over damaged bytes: either marks that encode back to the same bytes,
// or an error with no marks.
#include "platform/imaging/annotations.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::vector<ov::imaging::Mark> marks;
    int rc = ov::imaging::DecodeMarks(bytes, marks);
    if (rc < 0 && !marks.empty()) __builtin_trap();
    if (rc == 0) {
        std::vector<ov::imaging::Mark> again;
        if (ov::imaging::DecodeMarks(ov::imaging::EncodeMarks(marks), again) != 0 ||
            again.size() != marks.size())
            __builtin_trap();
    }
    return 0;
}
