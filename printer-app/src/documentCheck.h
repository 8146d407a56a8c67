// What a document's bytes say it is, and whether it arrived whole: checked
// before a job is accepted and once its file is spooled, so that a document
// that is not what it claims never reaches a reader or Ghostscript.
#pragma once

#include <cstddef>
#include <string>

namespace inkband::printerapp {

// The format a document's first bytes show (one of the MIME types the
// printer reads, or application/postscript), or null when they show none.
const char* sniffFormat(const unsigned char* head, std::size_t size);

// Why the spooled file of a document in FORMAT is not whole (a JPEG with no
// end-of-image marker, a PNG with no IEND chunk, a PDF with no %%EOF near
// its end); empty when it is, or when the format has no such mark.
std::string incompleteDocument(const char* path, const char* format);

// IPP's longest value of a syntax (name, keyword and mimeMediaType 255
// octets, text and uri 1023, charset and naturalLanguage 63); 0 for a
// syntax without a string value.
std::size_t longestValue(int valueTag);

}  // namespace inkband::printerapp
