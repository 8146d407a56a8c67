// Ghostscript as a bounded child, the one way the tool and the printer
// application run it: -dSAFER, no shell, the document on standard input
// (a regular file, so that PDF can seek), the pages on standard output,
// PostScript's own output and every message on standard error, a private
// temporary directory, and the limits of ChildLimits.

#ifndef INKBAND_SPAWN_GHOSTSCRIPT_H
#define INKBAND_SPAWN_GHOSTSCRIPT_H

#include "inkband/spawn/boundedChild.h"

#include <string>
#include <vector>

namespace inkband::spawn {

// The path of `gs` on PATH, or "" when it is not installed.
std::string findGhostscript();

// Renders the document open on `documentFd` (kept by the caller) with the
// device arguments given (-sDEVICE=..., -r..., media), writing to standard
// output. False with `error` set when Ghostscript is missing or cannot start.
bool startGhostscript(BoundedChild& child, const std::vector<std::string>& deviceArgs, int documentFd,
                      const ChildLimits& limits, std::string& error);

// The number of pages of the PDF open on `documentFd` (kept by the caller),
// as Ghostscript's PDF reader counts them within `limits` and at most 2 s of
// processor time; 0 when it cannot tell (not a PDF, damaged, Ghostscript
// missing, too slow).
int pdfPageCount(int documentFd, const ChildLimits& limits);

// How many Ghostscript children may render a PDF's pages side by side: one
// for each processor this process may run on but one (which reads their
// pages), at most kMostRenderers.
inline constexpr int kMostRenderers = 3;
int pdfRenderers();

// Documents of more pages are rendered by one child, so that each child's
// page list stays a short argument.
inline constexpr int kMostSharedPages = 4000;

// The page list of child `k` (from 0) of `n` rendering pages `first` to
// `last` in turn: "-sPageList=first+k,first+k+n,...".
std::string pageListArgument(int first, int last, int k, int n);

// The -dMaxBitmap of a child among several: it renders a page of up to a
// quarter of its address space (at most 128 MB) whole, ahead of its turn,
// and larger pages in bands.
std::string aheadBitmapArgument(const ChildLimits& limits);

// What went wrong, in one printable line, once the output has ended or
// broken off: the limit it ran into, else the first thing Ghostscript said,
// else how it ended; "" when it ended well (exit status 0).
std::string ghostscriptTrouble(BoundedChild& child);

}  // namespace inkband::spawn

#endif
