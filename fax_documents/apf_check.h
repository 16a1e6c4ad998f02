#pragma once
// The whole-document check of an APF file that comes from outside (a print job, a file found
// on disk): the file header, every page header of the chain, every length in it, and for line
// record pages every record. A document that passes can be read page by page to its end.
#include <cstdint>
#include <string>

namespace ov::docs {

struct ApfDocumentCheck {
    // 0 for a whole document; -8001 for a file that is not an APF document or whose header or
    // pages do not fit together; -100 for a document that ends before its last page does; or the
    // negative I/O code of a failed open or read.
    int Result = 0;
    std::uint16_t Pages = 0;
    // What is wrong, as a sentence for messages and logs; empty for a whole document.
    std::string Reason;
    bool Whole() const { return Result == 0; }
};

ApfDocumentCheck CheckApfDocument(const std::string& fileName);
// The same over an open regular file (read with pread, the file position is left alone).
ApfDocumentCheck CheckApfDocument(int fd);

} // namespace ov::docs
