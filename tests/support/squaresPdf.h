// A small PDF written by hand for the document tests: `pages` pages of
// 100 x 50 points, page i (from 1) with a black square whose left edge is
// 8 i - 3 points in, so that each page shows where it belongs; the content
// of page `damaged` (0: none) is a Flate stream that does not inflate.

#ifndef INKBAND_TESTS_SQUARESPDF_H
#define INKBAND_TESTS_SQUARESPDF_H

#include <cstdio>
#include <string>
#include <vector>

namespace inkband::test {

inline std::string squaresPdf(int pages, int damaged = 0) {
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
    std::string kids;
    for (int i = 1; i <= pages; ++i) {
        kids += std::to_string(2 * i + 1) + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 50] /Contents " + std::to_string(2 * i + 2) +
                          " 0 R >>");
        const std::string data =
            i == damaged ? std::string(40, 'x') : "0 g " + std::to_string(8 * i - 3) + " 10 10 30 re f";
        objects.push_back("<< /Length " + std::to_string(data.size()) + (i == damaged ? " /Filter /FlateDecode" : "") +
                          " >>\nstream\n" + data + "\nendstream");
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    std::string pdf = "%PDF-1.4\n", xref;
    for (std::size_t k = 0; k < objects.size(); ++k) {
        char entry[24];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", pdf.size());
        xref += entry;
        pdf += std::to_string(k + 1) + " 0 obj\n" + objects[k] + "\nendobj\n";
    }
    const std::size_t at = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n" + xref;
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(at) + "\n%%EOF\n";
    return pdf;
}

}  // namespace inkband::test

#endif
