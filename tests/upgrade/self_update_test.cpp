/*
 * Checks how DecideSelfUpdate chooses, from a set of facts alone, whether a running updater should
 * replace itself. A table starts from facts that call for an upgrade and changes one or two of
 * them per case, so each row shows what a fact does to the decision.
 */
#include "upgrade/self_update.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quillet {
namespace {

// A program still older after a self-update gets kStillOlder instead of a second kUpgrade, which
// tells a try that did not help from a first one.
TEST(SelfUpdateTest, DecidesByTheVersionsTheKeyAndTheMark) {
  struct Case {
    const char* name;
    SelfUpdateFacts facts;
    SelfUpdateStep step;
  };
  const SelfUpdateFacts older{true, false, "2.0.0.0", "2.1.0.0", true};
  // Changes a copy, so that no case sees another's edits and each names only the facts in which it
  // differs from the baseline.
  const auto with = [&](auto change) {
    SelfUpdateFacts facts = older;
    change(facts);
    return facts;
  };
  const Case cases[] = {
      {"older", older, SelfUpdateStep::kUpgrade},
      {"no updater line", with([](auto& f) { f.listed_version.reset(); }), SelfUpdateStep::kNone},
      {"same version", with([](auto& f) { f.running_version = "2.1.0.0"; }), SelfUpdateStep::kNone},
      {"newer", with([](auto& f) { f.running_version = "2.1.0.1"; }), SelfUpdateStep::kNone},
      {"unkeyed build", with([](auto& f) { f.keyed = false; }), SelfUpdateStep::kNone},
      {"unkeyed build after a self-update",
       with([](auto& f) { f.keyed = false, f.after_self_update = true; }), SelfUpdateStep::kNone},
      {"marker present, still older", with([](auto& f) { f.after_self_update = true; }),
       SelfUpdateStep::kStillOlder},
      {"marker present, now current",
       with([](auto& f) { f.after_self_update = true, f.running_version = "2.1.0.0"; }),
       SelfUpdateStep::kNone},
      // Without the new file's size and SHA-256 the new program could not be checked.
      {"program not among the new files", with([](auto& f) { f.listed_file = false; }),
       SelfUpdateStep::kNone},
      {"running program without a version", with([](auto& f) { f.running_version.reset(); }),
       SelfUpdateStep::kNone},
      {"running version not four numbers", with([](auto& f) { f.running_version = "2.0"; }),
       SelfUpdateStep::kNone},
      // Field by field: 2.1.0.10 is above 2.1.0.9, and a field may pass 999.
      {"a later field of more digits", with([](auto& f) {
         // Compared as text, 9 would stand above 10 and this upgrade would be missed.
         f.running_version = "2.1.0.9", f.listed_version = "2.1.0.10";
       }),
       SelfUpdateStep::kUpgrade},
      {"an earlier field decides", with([](auto& f) {
         // The first fields, 3 against 2, settle it; the large second field must not outweigh
         // them.
         f.running_version = "3.0.0.0", f.listed_version = "2.65535.0.0";
       }),
       SelfUpdateStep::kNone},
      {"a field past 999", with([](auto& f) {
         f.running_version = "2.1.0.999", f.listed_version = "2.1.0.1000";
       }),
       SelfUpdateStep::kUpgrade},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecideSelfUpdate(c.facts), c.step) << c.name;
  }
}

}  // namespace
}  // namespace quillet
