#pragma once

// Signing a PDF: a signature field whose value is a PAdES signature
// (/SubFilter /ETSI.CAdES.detached, a detached CMS over the byte range),
// appended to the document as an incremental update, so that everything
// before it — earlier signatures above all — stays as it was.

#include "stamp/sign/credentials.h"

#include "img/core/rgba_image.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

class QPDF;

namespace stamp {

// A signature shown on a page: a picture (an image XObject) filling the
// box, upright as the page is shown. The box is in points on the page as
// it is shown (its CropBox, turned by its /Rotate), from its top-left
// corner: where a seal's report puts it.
struct VisibleSignature {
    int page = 0; // 0-based
    double x = 0, y = 0, width = 0, height = 0;
    img::RgbaImage picture;
};

struct SignatureRequest {
    std::string reason;   // /Reason; empty for none
    std::string location; // /Location
    std::string contact;  // /ContactInfo
    bool certify = false; // DocMDP: form filling and signing allowed afterwards
    std::optional<VisibleSignature> visible; // invisible when absent
    std::chrono::system_clock::time_point when = std::chrono::system_clock::now();
};

// The reason given when none is asked for: "骑缝章" in a Chinese locale
// (LANG/LC_ALL/LC_MESSAGES zh*), else an English text.
std::string defaultSignReason();

// Reads `document` into `pdf` to sign it or check its signatures; a
// document that cannot be read is refused with a StampError naming `label`
// and what could not be done (`purpose`: "sign it", "check its signatures").
void openForSignatures(QPDF& pdf, std::span<const uint8_t> document, const std::string& label,
                       const std::string& purpose);

// Appends a signature by `credentials` to `document` (named `label` in
// messages) and returns what the user should know about it (a linearized
// document is no longer linearized). Throws StampError, leaving `document`
// as it was, for a document that cannot take one: encrypted, damaged,
// certified against changes, or --certify on an already signed one.
std::vector<std::string> appendSignature(std::vector<uint8_t>& document, const std::string& label, const Credentials& credentials,
                     const SignatureRequest& request);

} // namespace stamp
