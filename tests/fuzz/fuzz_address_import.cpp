#include "app_core/address_import.h"

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string_view>

// Any import file gives entries with a name, no line ends in any text, record texts within their
// fields, and machine numbers of at most 5 characters (or a reason why there are none).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ov::app;
    const auto entries = ParseImportFile(std::string_view(reinterpret_cast<const char*>(data), size));
    QStringList names;
    for (const ImportEntry& e : entries) {
        if (e.name.isEmpty() || e.name.contains(',') || e.email.contains(',')) std::abort();
        for (const QString* text : {&e.name, &e.email, &e.fax}) {
            if (text->contains('\r') || text->contains('\n')) std::abort();
            for (std::size_t capacity : {5, 20, 40, 60}) {
                bool cut = false;
                const std::string stored = ToRecordText(*text, capacity, &cut);
                if (stored.size() > capacity || (cut && stored.size() != capacity)) std::abort();
                if (!cut && stored.size() != std::size_t(text->toUcs4().size())) std::abort();
            }
        }
        names << e.name;
    }
    QStringList numbers;
    const int count = int(entries.size() % 7);
    const QString problem = NextMachineNumbers(names, count, numbers);
    if (problem.isEmpty() ? numbers.size() != count : !numbers.isEmpty()) std::abort();
    for (const QString& n : numbers)
        if (n.size() < 3 || n.size() > 5) std::abort();
    return 0;
}
