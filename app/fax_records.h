#pragma once
// What the features share about the job in hand and its outcome: the recipient record, and the
// fax history every result is logged to (the history part keeps it; the others only log).
#include <QList>
#include <cstddef>
#include <string>

namespace ov::app {

// One recipient of the job in hand. The texts are single-byte and cut to their capacities.
struct RecipientRecord {
    static constexpr std::size_t kNameSize = 40, kFaxSize = 20, kEmailSize = 60, kMachineSize = 5;
    std::string Name;          // 40
    std::string FaxNumber;     // 20: the address column (fax number, or e-mail address)
    std::string Email;         // 60: the address column (e-mail address, or fax number)
    std::string MachineNumber; // 5: the virtual-fax client with this name; empty when none
    void SetName(const std::string& s) { Name = s.substr(0, kNameSize); }
    void SetFaxNumber(const std::string& s) { FaxNumber = s.substr(0, kFaxSize); }
    void SetEmail(const std::string& s) { Email = s.substr(0, kEmailSize); }
    void SetMachineNumber(const std::string& s) { MachineNumber = s.substr(0, kMachineSize); }
};

// The recipients of the job in hand, in the order they were chosen (the job part keeps them).
class RecipientSource {
public:
    virtual ~RecipientSource() = default;
    virtual const QList<RecipientRecord*>& ChosenRecipients() const = 0;
};

// The text without the spaces at either end (station ids as they are shown and logged).
inline std::string TrimSpaces(const std::string& s) {
    const std::size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// The four fax histories, as the features log to them. A write that fails is logged, not thrown.
class FaxHistory {
public:
    virtual ~FaxHistory() = default;
    // A fax sent from `file` (a job's APF file) to `number`, which is logged without the job's
    // dial prefix in front.
    virtual void LogSentFax(const std::string& file, const std::string& name, const std::string& number,
                            const std::string& result, const std::string& dial_prefix) = 0;
    // A fax received into `file` by this station (`station_id`) from `remote_id`.
    virtual void LogReceivedFax(const std::string& file, const std::string& station_id,
                                const std::string& remote_id, const std::string& result) = 0;
    // A virtual fax sent now; one received at `date`, `time` (as the sender wrote them).
    virtual void LogVirtualFaxSent(const std::string& file, const std::string& name,
                                   const std::string& result) = 0;
    virtual void LogVirtualFaxReceived(const std::string& file, const std::string& name,
                                       const std::string& result, const std::string& date,
                                       const std::string& time) = 0;
};

} // namespace ov::app
