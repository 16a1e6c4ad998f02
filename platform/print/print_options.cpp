/*
 * Keeps the print dialog's answers as digit strings and a few flags, and settles the dependent
 * ones after an edit. The text setters filter the input, then adjust the other page field and
 * collation. The spinners work out a clamped number and hand it to those same setters, so typing
 * and stepping follow one set of rules. Result turns the texts into numbers at the end.
 */
#include "platform/print/print_options.h"

#include <algorithm>

namespace ov::print {

namespace {
// Digits only, at most five of them (more pages or copies than that are never asked for).
std::string Digits(const std::string& text) {
    // The cap also keeps std::stoi in Value within int: "12a34567" becomes "12345", and the
    // highest value is 99999.
    std::string digits;
    for (char c : text)
        if (c >= '0' && c <= '9' && digits.size() < 5) digits += c;
    return digits;
}
// An empty field counts as 0.
int Value(const std::string& digits) {
    return digits.empty() ? 0 : std::stoi(digits);
}
} // namespace

PrintOptionsForm::PrintOptionsForm(int page_count, std::vector<std::string> printers,
                                   const std::string& print_to, const std::string& normal_printer,
                                   const std::string& current_printer)
    : page_count_(std::max(page_count, 1)), printers_(std::move(printers)) {
    // The first name that is non-empty and listed wins; the break keeps a later candidate from
    // replacing it.
    for (const std::string* name : {&print_to, &normal_printer, &current_printer}) {
        auto it = std::find(printers_.begin(), printers_.end(), *name);
        if (!name->empty() && it != printers_.end()) {
            printer_index_ = int(it - printers_.begin());
            break;
        }
    }
    // The index stays -1 only for an empty list, which Result turns into an empty printer name.
    if (printer_index_ < 0 && !printers_.empty()) printer_index_ = 0;
}

void PrintOptionsForm::SetCopiesText(const std::string& text) {
    copies_ = Digits(text);
    // An empty text counts as 0, so clearing the field drops collation just as typing 1 does.
    if (Value(copies_) < 2) collate_ = false;
    collate_enabled_ = Value(copies_) > 1 && page_count_ > 1;
}

void PrintOptionsForm::SetFirstPageText(const std::string& text) {
    first_ = Digits(text);
    // A first page past the last one pulls the last along: with 2 to 4, typing 7 gives 7 to 7.
    if (!first_.empty() && Value(first_) > Value(last_)) {
        last_ = first_;
        collate_ = false;
    }
    RangeChanged();
}

void PrintOptionsForm::SetLastPageText(const std::string& text) {
    last_ = Digits(text);
    // Without the empty test a cleared field would count as 0, fall below the first page and wipe
    // that too. With 3 to 8, typing 2 gives 2 to 2.
    if (!last_.empty() && Value(last_) < Value(first_)) {
        first_ = last_;
        collate_ = false;
    }
    RangeChanged();
}

void PrintOptionsForm::RangeChanged() {
    // Collation needs two pages and two copies: 3 to 3 with 5 copies disables it and clears the
    // tick.
    collate_enabled_ = Value(last_) > Value(first_) && Value(copies_) > 1;
    if (!collate_enabled_) collate_ = false;
}

void PrintOptionsForm::StepCopies(int delta) {
    // An empty field counts as 0, so a step up gives 1; at 999 a step up stays at 999.
    SetCopiesText(std::to_string(std::clamp(Value(copies_) + delta, 1, kMaxCopies)));
}

void PrintOptionsForm::StepFirstPage(int delta) {
    if (!PageFieldsEnabled()) return;
    // A first page above the last one carries the last page along before it moves.
    if (Value(first_) > Value(last_)) last_ = first_;
    SetFirstPageText(std::to_string(std::clamp(Value(first_) + delta, 1, page_count_)));
}

void PrintOptionsForm::StepLastPage(int delta) {
    if (!PageFieldsEnabled()) return;
    // Typed pages are not held to the page count, but a step is: with 10 pages, 50 and a step down
    // give 10.
    SetLastPageText(std::to_string(std::clamp(Value(last_) + delta, 1, page_count_)));
}

void PrintOptionsForm::SetPrintAll(bool all) {
    // A one-page document has no range to choose, so a false is ignored there.
    print_all_ = all || page_count_ < 2;
}

void PrintOptionsForm::ChoosePrinter(int index) {
    if (index < 0 || index >= int(printers_.size())) return;
    printer_index_ = index;
    // The index is already set, so a handler that asks the form sees the new printer.
    if (OnPrinterChosen) OnPrinterChosen(printers_[std::size_t(index)]);
}

std::optional<PrintOptions> PrintOptionsForm::Result() const {
    if (copies_.empty()) return std::nullopt;
    PrintOptions o;
    o.copies = std::max(Value(copies_), 1);
    o.collate = collate_;
    o.reverse = reverse_;
    if (printer_index_ >= 0) o.printer = printers_[std::size_t(printer_index_)];
    if (print_all_) {
        o.first_page = 1;
        o.last_page = page_count_;
    } else {
        if (first_.empty() || last_.empty()) return std::nullopt;
        o.first_page = Value(first_);
        o.last_page = Value(last_);
    }
    return o;
}

} // namespace ov::print
