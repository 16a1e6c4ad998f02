// Whatever a client sends, the decoded text never exceeds what arrived nor 255 bytes, and
// encoding it again gives a record of 257 bytes that decodes to the same message.
#include "platform/print/fax_driver_protocol.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ov::print::TFaxDriverMessage message;
    const bool got = ov::print::DecodeFaxDriverMessage(data, size, message);
    if (got != (size > 0)) std::abort();
    if (!got) return 0;
    if (message.Text.size() > 255 || message.Text.size() + 2 > std::max<size_t>(size, 2)) std::abort();
    const std::string bytes = ov::print::EncodeFaxDriverMessage(message);
    ov::print::TFaxDriverMessage again;
    if (bytes.size() != 257 || !ov::print::DecodeFaxDriverMessage(bytes.data(), bytes.size(), again) ||
        again.Event != message.Event || again.Text != message.Text)
        std::abort();
    return 0;
}
