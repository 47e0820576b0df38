#pragma once

// The maker's check of a published update server folder, as an updater would meet it,
// for a cron job or a CI step: the version page's signatures against the public keys its
// updaters trust, its expiry, every listed file's size and SHA-256 (and those of the
// compressed copies a web server sends in its place), the files' own signatures, and
// every patch that can be applied here producing the new file the page lists.
//
// A patch needs the old file it was made for. The whole-file patches
// (updates/whole/<name>.qmp) apply from nothing and are always applied; containers and
// match patches are applied to the earlier releases' files that the maker names, and
// otherwise only their headers are checked.

#include <cstdio>
#include <string>
#include <vector>

namespace quillet {

inline constexpr int kDefaultMinDays = 30;

struct SiteCheckOptions {
  // The update server's folder, as quillet-publish --out wrote it.
  std::string site;
  // PEM files of the public keys updaters trust; the page must be signed by each.
  std::vector<std::string> public_keys;
  // Product files as earlier releases shipped them, for the patches made from them.
  std::vector<std::string> old_files;
  // A page that expires in fewer days than this is a fault: it is time to sign it anew.
  int min_days = kDefaultMinDays;
};

// Checks the site and writes one line per finding to `out`: "ok: ...", "FAULT: ..."
// (naming the file and what to do) or "note: ...", then a summary line. Returns the
// number of faults. Throws QuilletError when a public key cannot be read or is not an
// ECDSA P-256 key, or when no temporary folder can be made.
int CheckSite(const SiteCheckOptions& options, std::FILE* out);

}  // namespace quillet
