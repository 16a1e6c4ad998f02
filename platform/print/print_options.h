#pragma once
// What the print options dialog asks (printer, pages, copies, collation, order) and the rules
// that tie its fields together, without a screen: the dialog (TFmGetNumCopies) shows this form's
// state and passes each user action to it.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ov::print {

struct PrintOptions {
    std::string printer;
    int first_page = 1;
    int last_page = 1;
    int copies = 1;
    bool collate = false;
    bool reverse = false; // "Back to Front"
    bool operator==(const PrintOptions&) const = default;
};

class PrintOptionsForm {
public:
    // `printers`: the list offered; the one shown first is `print_to` when listed, else
    // `normal_printer`, else `current_printer`, else the first.
    PrintOptionsForm(int page_count, std::vector<std::string> printers, const std::string& print_to,
                     const std::string& normal_printer, const std::string& current_printer);

    // Called when the user picks a printer (the program makes it its current printer at once).
    std::function<void(const std::string& printer)> OnPrinterChosen;

    // --- User actions ---
    // The edits take digits only; anything else is dropped.
    void SetCopiesText(const std::string& text);
    void SetFirstPageText(const std::string& text);
    void SetLastPageText(const std::string& text);
    // The spinners: one step up (+1) or down (-1), kept within their limits.
    void StepCopies(int delta);
    void StepFirstPage(int delta);
    void StepLastPage(int delta);
    void SetPrintAll(bool all);
    void ChoosePrinter(int index);
    void SetReverse(bool reverse) { reverse_ = reverse && OrderEnabled(); }
    void SetCollate(bool collate) { collate_ = collate && collate_enabled_; }

    // --- What the dialog shows ---
    int PageCount() const { return page_count_; }
    const std::string& CopiesText() const { return copies_; }
    const std::string& FirstPageText() const { return first_; }
    const std::string& LastPageText() const { return last_; }
    bool PrintAll() const { return print_all_; }
    bool PrintPagesEnabled() const { return page_count_ > 1; }
    bool PageFieldsEnabled() const { return !print_all_ && page_count_ > 1; }
    const std::vector<std::string>& Printers() const { return printers_; }
    int PrinterIndex() const { return printer_index_; } // -1: none
    bool Reverse() const { return reverse_; }
    bool OrderEnabled() const { return page_count_ > 1; }
    bool Collate() const { return collate_; }
    bool CollateEnabled() const { return collate_enabled_; }

    // The options on OK; nothing when the copies, or with "Print Page(s)" a page field, is empty
    // (the Print command then prints nothing). Copies 0 count as 1.
    std::optional<PrintOptions> Result() const;

    // Upper limit of the copies spinner.
    static constexpr int kMaxCopies = 999;

private:
    void RangeChanged();
    int page_count_;
    std::vector<std::string> printers_;
    int printer_index_ = -1;
    std::string copies_ = "1", first_ = "1", last_ = "1";
    bool print_all_ = true;
    bool reverse_ = false;
    bool collate_ = false;
    bool collate_enabled_ = false;
};

} // namespace ov::print
