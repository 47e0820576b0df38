#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tools/publish_options.h"
#include "tools/release_plan.h"
#include "tools/site_layout.h"
#include "upgrade/release_manifest.h"

namespace quillet {

// The mistakes a maker can make in a publication that no updater would report to them,
// caught before anything is written. Each refusal is a QuilletError of one line that
// names the file and the fix; each warning (returned, without a prefix) names what users
// would meet.

// Throws QuilletError unless `version` has four fields, each a number the updater's
// version comparison accepts.
void CheckVersionText(const std::string& version);

// Refuses a version that is not the new quillet.exe's, not above every earlier file's
// or below the page already published (unless the plan puts an earlier release back),
// and an unsigned publication over a signed site. Warns about a new release without a
// readable version, a product file the updater never upgrades, an earlier file left
// without a new file, and a file the site's page had a patch for that this release has
// none for.
std::vector<std::string> CheckRelease(const ReleasePlan& plan, const PublishedSite& site, bool signing);

// The sequence and expiry of a signed release, from the options or their defaults: a
// sequence above the `previous` page's, which one given by --sequence must be too; a
// year's validity. Warns about an expiry before the previous page's.
void DateRelease(const PublishOptions& options, const std::optional<ReleaseManifest>& previous,
                 const std::string& page_path, ReleaseManifest& manifest, std::vector<std::string>& warnings);

}  // namespace quillet
