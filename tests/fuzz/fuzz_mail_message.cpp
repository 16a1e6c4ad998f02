#include "platform/core/file_names.h"
#include "platform/net/mail_message.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

// Any bytes a mail server sends read as a message, and its attachment names stay inside the folder.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ov::net::IncomingMail mail =
        ov::net::ParseMessage(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const auto& a : mail.attachments) {
        auto path = ov::platform::PathInside("/srv/Attachments", a.name);
        if (path && !ov::platform::IsInside("/srv/Attachments", *path)) std::abort();
    }
    return 0;
}
