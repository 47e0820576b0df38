// A build that trusts a release key applies only what the signed release page lists:
// the page itself must be signed, complete, unexpired and not older than one already
// accepted; a container (from the server or beside the product) and the help file must be
// exactly the listed file of their name.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "platform/path_text.h"
#include "platform/release_signature.h"
#include "platform/signature_check.h"
#include "tests/commands/command_fixture.h"
#include "tests/commands/signed_release_fixture.h"
#include "tests/support/random_bytes.h"
#include "tools/precompressed.h"
#include "upgrade/command_support.h"
#include "upgrade/patch_trailer.h"
#include "upgrade/version_text.h"

namespace quillet::testing {
namespace {

// Two upgrades go through one updater, since commands_ is not reset between them: the first takes
// the container from the server, the second from the current folder, and both must satisfy the
// same signed page.
TEST_F(SignedReleaseTest, AppliesListedContainersFromServerAndDisk) {
  // Sequence 7 differs from the default 5 of PublishRelease, so the value found in release_state_
  // below can be traced to this page.
  PublishRelease({{ContainerPath(), container_}}, 7);
  ServeUpdateFolder();
  Commands().PatchFile(target_);
  EXPECT_EQ(ReadFileBytes(target_), NewProduct());
  // ServerLines() describes entries 0 to 3 of the log, so entry 4 is the first line after the
  // download began, the one that gives the size received.
  EXPECT_EQ(host_.lines.at(4), ReceivedAll());
  // Accepting a page records its sequence number; the tests of older pages rest on this value
  // being kept.
  EXPECT_EQ(release_state_.highest, 7u);

  // The next upgrade's container lies beside the product; only the page is fetched.
  WriteFileBytes(OnDriveC(kInstallDos), OldProduct());
  // The file carries the very name the server uses, because that name is how an update lying on
  // the disk is found.
  WriteFileBytes(current_ + patch_name_, container_);
  host_.lines.clear();
  Commands().PatchFile(target_);
  EXPECT_EQ(ReadFileBytes(target_), NewProduct());
  EXPECT_EQ(std::vector<std::string>(host_.lines.begin(), host_.lines.begin() + 4), LocalLines());
  // A container taken from the current folder is used up: it was renamed away for the upgrade and
  // must not be there afterwards.
  EXPECT_FALSE(std::filesystem::exists(current_ + patch_name_));
}

// The administrator's run writes only in the product folders it checked, each holding a
// file the release updates: the backup beside the product, the help file there too;
// nothing in the current folder, which is the user's, and no container the user put there.
TEST_F(SignedReleaseTest, AdministratorRunWritesOnlyInCheckedProductFolders) {
  // The folder text ends in a separator, so the file names below are simply appended to it.
  const std::string folder = FolderOf(target_);
  const std::string help = Native(HelpFileDosPath(kInstallDos));
  struct Case {
    const char* name;
    const char* refused_why;  // what the platform says of the folder; nullptr: accepted
    bool container_listed;
    const char* red_why;      // the red line's reason; nullptr: upgraded
  };
  // In the second case the platform's reason must reach the red line word for word, hence the same
  // text twice. In the third the folder passes its check, and the reason is the updater's own: the
  // release lists the help file but no container for the product.
  const Case cases[] = {
      {"checked", nullptr, true, nullptr},
      {"the user may write it", "the user may write in it, so it needs no administrator rights",
       true, "the user may write in it, so it needs no administrator rights"},
      {"nothing to update there", nullptr, false,
       "the release has no update for the files in it"},
  };
  // SetUp runs once for the whole test, not once per case, so the loop itself puts back the
  // product, both folders, the release state and the scripted answers. State left out of this
  // reset would carry over into the next case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(target_, OldProduct());
    std::filesystem::remove_all(PathFromUtf8(current_));
    std::filesystem::create_directories(PathFromUtf8(current_));
    // Removes the backup and the help file that an upgraded case leaves beside the product.
    // Without this the folder listing expected of a refused case would fail because of its
    // predecessor.
    for (const std::string& name : FilesIn(folder)) {
      if (name != "quillet.exe") std::filesystem::remove(PathFromUtf8(folder + name));
    }
    release_state_ = MemoryReleaseState();
    // The help file is listed in all three cases, so the third shows that a listed help file alone
    // does not make the folder one to write in.
    std::map<std::string, std::string> listed = {{"updates/tobrinsquillet.chm", "new help"}};
    if (c.container_listed) listed[ContainerPath()] = container_;
    PublishRelease(listed);
    ServeUpdateFolder();
    // A container the user's programs put down: never taken, never removed.
    WriteFileBytes(current_ + patch_name_, container_);
    // A new object also empties checked_folders, which is compared below with a list of exactly
    // one entry.
    elevation_ = ScriptedElevation();
    elevation_.administrator_run = true;
    if (c.refused_why != nullptr) elevation_.refused_folders[folder] = c.refused_why;
    host_.lines.clear();
    host_.default_answer = true;  // the help question: OK
    // Drops the previous case's updater, so that this Install starts with nothing it had already
    // fetched or decided.
    commands_.reset();
    Commands().btnInstallClick();

    // One entry, not one per file: the product, its backup and the help file share the folder, and
    // a single check covers them.
    EXPECT_EQ(elevation_.checked_folders, std::vector<std::string>{folder});
    // Nothing is read in a folder refused, the installed version included.
    EXPECT_EQ(std::count(host_.lines.begin(), host_.lines.end(),
                         Line(" Installed registered version is: 2.0.0.9")),
              c.refused_why == nullptr ? 1 : 0);
    // The planted container is the sole file left, which shows two things at once: it was not
    // consumed, and no backup was written in the user's folder.
    EXPECT_EQ(FilesIn(current_), std::vector<std::string>{patch_name_});
    if (c.red_why == nullptr) {
      EXPECT_EQ(ReadFileBytes(target_), NewProduct());
      EXPECT_EQ(ReadFileBytes(folder + "quillet.old1"), OldProduct());
      EXPECT_EQ(ReadFileBytes(help), "new help");
      // The planted copy has the same bytes as the server's, so the upgraded product alone would
      // not tell which was used. The size line does: the container was downloaded, once.
      EXPECT_EQ(std::count(host_.lines.begin(), host_.lines.end(), ReceivedAll()), 1);
    } else {
      EXPECT_EQ(ReadFileBytes(target_), OldProduct());
      // Neither a backup nor the listed help file may appear, although the help question was
      // answered with OK.
      EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"quillet.exe"});
      EXPECT_NE(std::find(host_.lines.begin(), host_.lines.end(),
                          std::string(RecordingHost::kRed) +
                              Line(" The files in " + folder +
                                   " are not updated as administrator: " + c.red_why)),
                host_.lines.end());
    }
  }
}

// Chooses the folder that receives the altered container and, with it, the log lines expected
// before the refusal.
enum class Where { kServer, kDisk };

// The table is built before any test runs, when no key, container or patch name exists yet. Both
// members are therefore functions that get the running test and work out files and expected lines
// from it, which is why the fixture keeps its helpers and data public.
struct TamperCase {
  const char* name;
  Where where;
  // Lays out the release page and the container (on the server or beside the product).
  void (*publish)(SignedReleaseTest& test, const std::string& container_at);
  // The lines after those that fetch or find the container.
  std::vector<std::string> (*tail)(const SignedReleaseTest& test);
};

class SignedReleaseTamperTest : public SignedReleaseTest,
                                public ::testing::WithParamInterface<TamperCase> {};

const TamperCase kTamperCases[] = {
    {"container byte changed", Where::kServer,
     [](SignedReleaseTest& t, const std::string& at) {
       // PublishRelease writes the genuine container to the path that `at` names for server cases,
       // so the altered one has to be written after it. In the other order the genuine file would
       // win and the case would upgrade the product.
       t.PublishRelease({{t.ContainerPath(), t.container_}});
       std::string changed = t.container_;
       // Flipping one bit in the middle keeps the length, so the size still agrees with the page
       // and the SHA-256 alone can tell the difference.
       changed[changed.size() / 2] ^= 0x20;
       WriteFileBytes(at, changed);
     },
     [](const SignedReleaseTest& t) {
       return std::vector<std::string>{t.ReceivedAll(), t.Refused(" does not match the release page")};
     }},
    {"an older release's container of the same name", Where::kServer,
     [](SignedReleaseTest& t, const std::string& at) {
       t.PublishRelease({{t.ContainerPath(), t.container_}});
       WriteFileBytes(at, t.OlderContainer());
     },
     [](const SignedReleaseTest& t) {
       // The size line is computed from the older container, because it need not be as long as the
       // listed one.
       return std::vector<std::string>{
           Line(" Received " + std::to_string(t.OlderContainer().size()) + " bytes"),
           t.Refused(" does not match the release page")};
     }},
    {"container not listed", Where::kServer,
     [](SignedReleaseTest& t, const std::string& at) {
       // The page stays valid and complete but lists the help file alone, so the refusal is about
       // the container's name and not about the page. No size line is expected here, unlike in the
       // two cases above.
       t.PublishRelease({{"updates/tobrinsquillet.chm", "help"}});
       WriteFileBytes(at, t.container_);
     },
     [](const SignedReleaseTest& t) {
       return std::vector<std::string>{t.Refused(" is not listed in the release page")};
     }},
    {"server sends more than listed", Where::kServer,
     [](SignedReleaseTest& t, const std::string& at) {
       t.PublishRelease({{t.ContainerPath(), t.container_}});
       // The listed size bounds the download: 100000 bytes more than announced in the page end it
       // as a download error, before any question of a matching hash arises.
       WriteFileBytes(at, t.container_ + std::string(100000, 'x'));
     },
     [](const SignedReleaseTest&) { return std::vector<std::string>{Line(" Download Error")}; }},
    {"local container byte changed", Where::kDisk,
     [](SignedReleaseTest& t, const std::string& at) {
       t.PublishRelease({{t.ContainerPath(), t.container_}});
       std::string changed = t.container_;
       // As with the server's copy, the length is unchanged. No size line follows, since nothing
       // but the page is downloaded.
       changed[0] ^= 0x01;
       WriteFileBytes(at, changed);
     },
     [](const SignedReleaseTest& t) {
       return std::vector<std::string>{t.Refused(" does not match the release page")};
     }},
    {"local container not listed", Where::kDisk,
     [](SignedReleaseTest& t, const std::string& at) {
       t.PublishRelease({{"updates/tobrinsquillet.chm", "help"}});
       WriteFileBytes(at, t.container_);
     },
     [](const SignedReleaseTest& t) {
       return std::vector<std::string>{t.Refused(" is not listed in the release page")};
     }},
};

// Runs every case of the table through one path: lay out the release, patch, then compare the
// complete log and the contents of all folders concerned.
TEST_P(SignedReleaseTamperTest, RefusesTheContainerAndLeavesTheProductAlone) {
  const TamperCase& c = GetParam();
  const std::string folder = c.where == Where::kServer ? server_root_ + "updates/" : current_;
  c.publish(*this, folder + patch_name_);
  ServeUpdateFolder();

  Commands().PatchFile(target_);

  // The complete log is compared, so an extra line, such as a second attempt or a second reason,
  // fails the case as surely as a missing one.
  std::vector<std::string> expected = c.where == Where::kServer ? ServerLines() : LocalLines();
  for (const std::string& line : c.tail(*this)) expected.push_back(line);
  EXPECT_EQ(host_.lines, expected);
  EXPECT_EQ(ReadFileBytes(target_), OldProduct());
  // For the disk cases this also means that the refused container does not stay in the current
  // folder, where the next run would find it again.
  EXPECT_EQ(FilesIn(current_), std::vector<std::string>{}) << "no backup, nothing left";
  EXPECT_EQ(FilesIn(work_), std::vector<std::string>{});
  // A refused container does not end the run early: the help step still takes place, exactly once.
  EXPECT_EQ(host_.update_help_runs, 1);
}

// Test names may hold letters, digits and underscores, so CaseName turns "container byte changed"
// into "container_byte_changed". Descriptions that differ in punctuation alone would get the same
// name, which googletest rejects.
INSTANTIATE_TEST_SUITE_P(Cases, SignedReleaseTamperTest, ::testing::ValuesIn(kTamperCases),
                         CaseName<TamperCase>);

// A transfer that ends early must be reported as a failed download and not as a container that
// does not match: the expected log has no red line.
TEST_F(SignedReleaseTest, ContainerCutShortIsADownloadErrorAlone) {
  PublishRelease({{ContainerPath(), container_}});
  const std::string page = ReadFileBytes(PagePath());
  const std::string signature = ReadFileBytes(PagePath() + ".sig");
  const std::string container = container_;
  // Handlers of its own replace the plain folder server, which would send the container complete.
  // They capture copies of the page, signature and container, so they do not depend on the locals
  // of this test.
  StartServer([&](httplib::Server& server) {
    server.Get("/KolvNewsUpdates/regupgradecheck.html",
               [page](const httplib::Request&, httplib::Response& response) {
                 response.set_content(page, "text/html");
               });
    server.Get("/KolvNewsUpdates/regupgradecheck.html.sig",
               [signature](const httplib::Request&, httplib::Response& response) {
                 response.set_content(signature, "application/octet-stream");
               });
    // The whole container announced, half of it sent.
    server.Get("/updates/" + patch_name_,
               [container](const httplib::Request&, httplib::Response& response) {
                 response.set_content_provider(
                     container.size(), "application/octet-stream",
                     [container](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                       // Returning false makes the server drop the connection although the full
                       // length was announced. For 1000 bytes, the call at offset 0 sends at most
                       // 500 and the call at offset 500 stops. The check also keeps the
                       // subtraction below from wrapping, as the offset is then under the half.
                       if (offset >= container.size() / 2) return false;
                       sink.write(container.data() + offset,
                                  std::min(length, container.size() / 2 - offset));
                       return true;
                     });
               });
  });

  Commands().PatchFile(target_);

  std::vector<std::string> expected = ServerLines();
  // The updater makes one further attempt, meets the same cut and gives up, so the restart line
  // appears once.
  expected.push_back(Line(" Starting the download again"));
  expected.push_back(Line(" Download Error"));
  EXPECT_EQ(host_.lines, expected);
  EXPECT_EQ(ReadFileBytes(target_), OldProduct());
  // Neither the half container nor a record for resuming it may be left in the work folder.
  EXPECT_EQ(FilesIn(work_), std::vector<std::string>{});
}

// A compressed container cut midway, whose compressed copy is as large as the plain one:
// the plain rest is asked for (the compressed copy's validator names no plain document,
// so none is named), and the listed SHA-256 vouches for the whole.
TEST_F(SignedReleaseTest, CompressedDownloadCutMidwayGoesOnWithThePlainRest) {
  // Random bytes hardly compress, which keeps the compressed copy about as large as the container,
  // as this case requires. The container is built directly, and patch_name_ stays the one SetUp
  // obtained for the same old product.
  const std::string new_product = MakePeWithVersion("2.1.0.5") + RandomBytes(200000, 3);
  const std::string container = MakePatchContainer(OldProduct(), new_product);
  const std::string plain = dir_.Join("plain.ptc");
  WriteFileBytes(plain, container);
  WritePrecompressedCopies(plain);
  const std::string gzip = ReadFileBytes(plain + ".gz");
  // Stops the test if that premise fails. For a container of 200000 bytes the compressed copy must
  // exceed 100000.
  ASSERT_GT(gzip.size(), container.size() / 2) << "the container must compress poorly";
  PublishRelease({{ContainerPath(), container}});
  const std::string page = ReadFileBytes(PagePath());
  const std::string signature = ReadFileBytes(PagePath() + ".sig");
  // The handlers run on the server's threads, so the mutex guards this list.
  std::vector<std::string> asked;
  std::mutex mutex;
  StartServer([&](httplib::Server& server) {
    // One pattern serves the page and its ".sig". The whole path has to match, so a request for
    // ".sigs" is not answered here.
    server.Get("/KolvNewsUpdates/regupgradecheck.html(\\.sig)?",
               [&](const httplib::Request& request, httplib::Response& response) {
                 response.set_content(request.path.ends_with(".sig") ? signature : page,
                                      "application/octet-stream");
               });
    server.Get("/updates/" + patch_name_,
               [&](const httplib::Request& request, httplib::Response& response) {
                 const std::string range = request.get_header_value("Range");
                 // The server library passes HEAD requests to GET handlers too; leaving them out
                 // keeps the count of two requests below about actual downloads.
                 if (request.method == "GET") {
                   std::lock_guard<std::mutex> guard(mutex);
                   // Three headers joined by "|": a first request gives "||" and the accepted
                   // encodings, while one for the rest gives something like
                   // "bytes=98304-||identity".
                   asked.push_back(range + "|" + request.get_header_value("If-Range") + "|" +
                                   request.get_header_value("Accept-Encoding"));
                 }
                 if (range.empty()) {
                   // The compressed copy, as nginx sends it, dropped halfway.
                   response.set_header("Content-Encoding", "gzip");
                   response.set_header("ETag", "\"gz\"");
                   response.set_content_provider(
                       gzip.size(), "application/octet-stream",
                       [&gzip](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                         if (offset >= gzip.size() / 2) return false;
                         sink.write(gzip.data() + offset, std::min(length, gzip.size() / 2 - offset));
                         return true;
                       });
                   return;
                 }
                 // Skips the six characters of "bytes=", and stoul then stops at the dash, so
                 // "bytes=98304-" gives 98304.
                 const std::size_t start = std::stoul(range.substr(6));
                 response.status = 206;
                 response.set_header("ETag", "\"plain\"");
                 // The last position is inclusive: from byte 400 of a 1000-byte container the
                 // header reads "bytes 400-999/1000" and the body holds 600 bytes. The offset
                 // counts bytes of the plain container, not of the compressed copy.
                 response.set_header("Content-Range", "bytes " + std::to_string(start) + "-" +
                                                          std::to_string(container.size() - 1) +
                                                          "/" + std::to_string(container.size()));
                 response.set_content(container.substr(start), "application/octet-stream");
               });
  });

  Commands().PatchFile(target_);

  // The product comes out right only if the decoded first part and the plain rest join without a
  // gap or an overlap.
  EXPECT_EQ(ReadFileBytes(target_), new_product);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].substr(0, 2), "||");
  EXPECT_EQ(asked[1].rfind("bytes=", 0), 0u) << asked[1];
  // An empty If-Range shows that the compressed copy's ETag was not sent, and "identity" that the
  // rest was asked for uncompressed. A compressed answer would not fit an offset counted in plain
  // bytes.
  EXPECT_NE(asked[1].find("||identity"), std::string::npos) << "no If-Range: " << asked[1];
  EXPECT_NE(std::find_if(host_.lines.begin(), host_.lines.end(),
                         [](const std::string& line) {
                           return line.find(" Resuming the download from byte ") != std::string::npos;
                         }),
            host_.lines.end());
}

// A download that has every listed byte but was not seen to end keeps its record: the
// run was killed after the last byte or while hashing the file, or the answer that
// brought it failed after its last byte. It is not asked for again (the server would
// answer 416 to a range from its end): the listed hash decides whether it is taken, or
// dropped and downloaded again, once.
TEST_F(SignedReleaseTest, ADownloadThatHasEveryListedByteIsCheckedAsItIs) {
  const std::string head = MakePeWithVersion("2.1.0.5");
  // The random part is sized so that the new product and a trailer make 40 * 4096 = 163840 bytes.
  // The assertion below confirms that the container built from it ends exactly on a 4096-byte
  // boundary.
  const std::string new_product = head + RandomBytes(40 * 4096 - kTrailerSize - head.size(), 5);
  // Replaces the fixture's name and container, so that ContainerPath() and ReceivedAll() speak of
  // this larger one.
  std::tie(patch_name_, container_) = Container(OldProduct(), new_product);
  ASSERT_EQ(container_.size() % 4096, 0u);
  std::string damaged = container_;
  // Zeroes bytes 8192 to 12287, the third block. The length stays as listed, so the file looks
  // complete until it is hashed.
  std::fill_n(damaged.begin() + 8192, 4096, '\0');  // a block the disk never got
  // `ranges` holds the Range header expected of each GET for the container, in order: an empty
  // list means it was not asked for at all, an empty entry that it was asked for from the start.
  struct Case {
    const char* name;
    std::string left;  // the container a run left with its record; "" for none
    bool overstates;   // the first answer announces a byte more than it sends
    std::vector<std::string> ranges;
    bool starts_again;
  };
  // The first case must finish from the disk alone. The second drops the damaged file and
  // downloads once. The third keeps what the failed answer brought, so no second request follows.
  const Case cases[] = {
      {"killed after the last byte or during the hash", container_, false, {}, false},
      {"left whole but damaged", damaged, false, {""}, true},
      {"one answer failed after its last byte", "", true, {""}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(OnDriveC(kInstallDos), OldProduct());
    // A container or record left by the previous case would be picked up as this case's own.
    for (const std::string& name : FilesIn(work_)) std::filesystem::remove(work_ + name);
    PublishRelease({{ContainerPath(), container_}});
    std::vector<std::string> ranges;
    std::mutex mutex;
    bool overstated = false;
    StartServer([&](httplib::Server& server) {
      server.Get("/updates/" + patch_name_,
                 [&](const httplib::Request& request, httplib::Response& response) {
                   std::lock_guard<std::mutex> guard(mutex);
                   response.set_header("ETag", "\"v1\"");
                   const std::string range = request.get_header_value("Range");
                   if (request.method == "GET") ranges.push_back(range);
                   // A request from the end of the file would be recorded above before it gets
                   // this answer, so the comparison of ranges catches it even if the updater
                   // recovered from the 416.
                   if (!range.empty()) {
                     // The only ranges asked for here start at the end.
                     response.status = 416;
                     response.set_header("Content-Range",
                                         "bytes */" + std::to_string(container_.size()));
                     return;
                   }
                   // True for one GET at most. That answer announces 163841 bytes and stops after
                   // 163840, so the updater holds every listed byte and yet sees the transfer
                   // fail.
                   const bool overstate = c.overstates && !overstated && request.method == "GET";
                   overstated = overstated || overstate;
                   response.set_content_provider(
                       container_.size() + (overstate ? 1 : 0), "application/octet-stream",
                       [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                         if (offset >= container_.size()) return false;
                         sink.write(container_.data() + offset,
                                    std::min(length, container_.size() - offset));
                         return true;
                       });
                 });
      ServeFolder(server_root_)(server);
    });
    if (!c.left.empty()) {
      WriteFileBytes(work_ + patch_name_, c.left);
      // The record names the container's address and, on the second line, the ETag the handler
      // above sends, so it belongs to the document now on the server.
      WriteFileBytes(work_ + patch_name_ + ".resume",
                     update_server_ + "/" + ContainerPath() + "\n\"v1\"\n");
    }
    host_.lines.clear();
    commands_.reset();

    Commands().PatchFile(target_);

    EXPECT_TRUE(ReadFileBytes(target_) == new_product);
    EXPECT_EQ(ranges, c.ranges);
    // Once the container has been taken, its record has to go too, whichever way the bytes
    // arrived.
    EXPECT_FALSE(std::filesystem::exists(work_ + patch_name_ + ".resume"));
    // The size line is expected in the first case as well, where this run downloaded nothing of
    // the container itself.
    EXPECT_NE(std::find(host_.lines.begin(), host_.lines.end(), ReceivedAll()), host_.lines.end());
    const bool started_again = std::find(host_.lines.begin(), host_.lines.end(),
                                         Line(" Starting the download again")) != host_.lines.end();
    EXPECT_EQ(started_again, c.starts_again);
  }
}

TEST_F(SignedReleaseTest, HelpFileReplacedOnlyWhenItIsTheListedOne) {
  const std::string help_path = OnDriveC(std::string(kInstallFolderDos) + "tobrinsquillet.chm");
  const std::string served = server_root_ + "updates/tobrinsquillet.chm";
  const std::string help = "new help " + std::string(20000, 'N');
  // The server is started once, before any release exists; the cases then rewrite the files in its
  // folder and later requests get the new contents.
  ServeUpdateFolder();
  // The fixture answers the help question with Cancel, which would leave the old file in place for
  // a reason that has nothing to do with the release.
  host_.default_answer = true;

  struct Case {
    const char* name;
    // What the release lists as the help file, and what the server sends under its name.
    std::map<std::string, std::string> listed;
    // Puts the signed page and its genuine signature under the help file's name: a valid signature
    // for some document must not make it pass as the listed file.
    bool serve_page_as_help;
    std::string line;
  };
  const std::string does_not_match =
      " The help file was not updated because it does not match the release page";
  const Case cases[] = {
      {"tampered", {{"updates/tobrinsquillet.chm", help}}, false, does_not_match},
      {"the signed release page served as the help file", {{"updates/tobrinsquillet.chm", help}},
       true, does_not_match},
      {"not listed", {{ContainerPath(), container_}}, false,
       " The help file was not updated because it is not listed in the release page"},
  };
  // The same updater serves all rounds, and each page carries sequence 5 again. A page as old as
  // the highest one recorded must therefore still be accepted; one with a lower number is refused.
  for (const Case& c : cases) {
    WriteFileBytes(help_path, "old help");
    PublishRelease(c.listed);
    // Has to follow PublishRelease, which writes the listed file to this path and creates the page
    // read here. Replacing the four characters "new " by "evil" keeps the length at 20009 bytes,
    // so the hash has to tell the two apart.
    WriteFileBytes(served, c.serve_page_as_help ? ReadFileBytes(PagePath()) : "evil" + help.substr(4));
    if (c.serve_page_as_help) WriteFileBytes(served + ".sig", ReadFileBytes(PagePath() + ".sig"));
    host_.lines.clear();
    Commands().btnUpdateHelpClick();
    EXPECT_EQ(host_.lines.back(), Line(c.line)) << c.name;
    EXPECT_EQ(ReadFileBytes(help_path), "old help") << c.name;
    // The exact listing also rules out a partly downloaded file left beside the old help.
    EXPECT_EQ(FilesIn(OnDriveC(kInstallFolderDos)),
              (std::vector<std::string>{"quillet.exe", "tobrinsquillet.chm"}))
        << c.name;
  }

  // The counterpart to the refusals: with the listed bytes served, the same updater replaces the
  // file, so the outcome above came from the contents and not from the setup.
  PublishRelease({{"updates/tobrinsquillet.chm", help}});
  WriteFileBytes(served, help);
  host_.lines.clear();
  Commands().btnUpdateHelpClick();
  EXPECT_EQ(ReadFileBytes(help_path), help);
  EXPECT_EQ(host_.lines.back(), Line(" Received " + std::to_string(help.size()) + " bytes"));
}

// `line` is the reason expected in the log, and `outcome` is what the install summary must report
// for the same refusal.
struct PageCase {
  const char* name;
  // Lays out a release page that must be refused.
  void (*publish)(SignedReleaseTest& test);
  std::string line;
  VersionPageOutcome outcome;
};

class RefusedReleasePageTest : public SignedReleaseTest,
                               public ::testing::WithParamInterface<PageCase> {};

const PageCase kPageCases[] = {
    {"no signature",
     [](SignedReleaseTest& t) {
       t.PublishRelease({{t.ContainerPath(), t.container_}});
       // PublishRelease has signed the page, so removing the signature leaves a page that is
       // correct in all other respects.
       std::filesystem::remove(t.PagePath() + ".sig");
     },
     " The release page has no signature", VersionPageOutcome::kUntrusted},
    {"tampered",
     [](SignedReleaseTest& t) {
       t.PublishRelease({{t.ContainerPath(), t.container_}});
       std::string page = ReadFileBytes(t.PagePath());
       // Changed after signing, and by a text of the same seven characters, so the page keeps its
       // length and form and merely announces another version.
       page.replace(page.find("2.1.0.5"), 7, "2.1.0.6");
       WriteFileBytes(t.PagePath(), page);
     },
     " The release page's signature does not match", VersionPageOutcome::kUntrusted},
    {"signed by an unknown key",
     [](SignedReleaseTest& t) {
       t.PublishRelease({{t.ContainerPath(), t.container_}});
       // The signature is correct for this page but made with a key the updater was not given.
       OpensslSign(MakeKeyPair(t.keys_ + "stranger"), t.PagePath(), t.PagePath() + ".sig");
     },
     " The release page's signature does not match", VersionPageOutcome::kUntrusted},
    {"signed by unknown keys alone, its signature set too",
     [](SignedReleaseTest& t) {
       t.PublishRelease({{t.ContainerPath(), t.container_}});
       const KeyPair stranger = MakeKeyPair(t.keys_ + "stranger");
       OpensslSign(stranger, t.PagePath(), t.PagePath() + ".sig");
       OpensslSign(MakeKeyPair(t.keys_ + "other"), t.PagePath(), t.keys_ + "other.sig");
       // A signature set is the plain concatenation of signature files. Here neither of the two
       // comes from the maker, so looking into the set must not help.
       WriteFileBytes(t.PagePath() + ".sigs", ReadFileBytes(t.PagePath() + ".sig") +
                                                  ReadFileBytes(t.keys_ + "other.sig"));
     },
     " The release page's signature does not match", VersionPageOutcome::kUntrusted},
    {"signed by a trusted key only inside a malformed signature set",
     [](SignedReleaseTest& t) {
       t.PublishRelease({{t.ContainerPath(), t.container_}});
       const std::string by_maker = ReadFileBytes(t.PagePath() + ".sig");
       OpensslSign(MakeKeyPair(t.keys_ + "stranger"), t.PagePath(), t.PagePath() + ".sig");
       // One stray newline after the maker's signature spoils the set. It is rejected as a whole,
       // even though a signature that would match stands at its start.
       WriteFileBytes(t.PagePath() + ".sigs", by_maker + "\n");
     },
     " The release page's signature does not match", VersionPageOutcome::kUntrusted},
    {"signed but without its release lines",
     [](SignedReleaseTest& t) {
       // The maker's signature on this page is genuine, but without release lines there is nothing
       // to check a container against, so the page is refused all the same.
       WriteFileBytes(t.PagePath(), kPlainPage);
       OpensslSign(t.maker_, t.PagePath(), t.PagePath() + ".sig");
     },
     " The release page does not list the release's files", VersionPageOutcome::kUntrusted},
    {"expired",
     [](SignedReleaseTest& t) {
       // Signature and sequence are in order; the expiry alone is past, and the log repeats it in
       // the form it was given.
       t.PublishRelease({{t.ContainerPath(), t.container_}}, 5, *ParseUtcTime("2020-02-29T12:00:00Z"));
     },
     " The release page expired on 2020-02-29T12:00:00Z", VersionPageOutcome::kExpired},
    {"older than one already seen",
     [](SignedReleaseTest& t) {
       // The state already holds 8, so a page numbered 7 is refused although its signature is
       // valid and it has not expired.
       t.release_state_.highest = 8;
       t.PublishRelease({{t.ContainerPath(), t.container_}}, 7);
     },
     " The release page is older than one already seen", VersionPageOutcome::kUntrusted},
};

TEST_P(RefusedReleasePageTest, IsAConnectionErrorThatSaysWhy) {
  WriteSettings({{"regpath", kInstallDos}});
  GetParam().publish(*this);
  // The container is available in every case, including the one that never calls PublishRelease,
  // so the failure cannot come from a missing download.
  WriteFileBytes(server_root_ + "updates/" + patch_name_, container_);
  ServeUpdateFolder();
  // Read after publishing, because one case raises the recorded number itself while laying out its
  // page.
  const std::uint64_t highest = release_state_.highest;

  Commands().btnInstallClick();

  const std::vector<std::string> expected{
      Line(" Installed registered version is: 2.0.0.9"),
      Line(" Trying to Find latest Registered version"),
      Line(" Checking Website"),
      Line(" Received " + std::to_string(ReadFileBytes(PagePath()).size()) + " bytes"),
      Line(GetParam().line),
      Line(" Latest registered version is: 0.0.0.0"),
      Line(" There was a connection error. Please check your connection and try again.")};
  EXPECT_EQ(host_.lines, expected);
  EXPECT_TRUE(Commands().install_summary().connection_error);
  EXPECT_EQ(Commands().install_summary().version_page, GetParam().outcome);
  // The text of a refused page must not remain available to later steps.
  EXPECT_TRUE(Commands().reData().empty());
  EXPECT_EQ(ReadFileBytes(target_), OldProduct());
  EXPECT_EQ(release_state_.highest, highest) << "nothing recorded from a refused page";
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedReleasePageTest, ::testing::ValuesIn(kPageCases),
                         CaseName<PageCase>);

// While the maker moves to a new key, the page's ".sig" stays the old key's, which
// updaters that know nothing else read, and its ".sigs" holds both keys' signatures. An
// updater that trusts the old key takes the page from ".sig" alone; one that trusts only
// the new key finds its signature in the set.
TEST_F(SignedReleaseTest, APageSignedByTheOldAndTheNewKeyServesUpdatersOfEither) {
  const KeyPair next = MakeKeyPair(keys_ + "next");
  PublishRelease({{ContainerPath(), container_}}, 7);
  // Written to the keys folder, so the page's own ".sig" remains the maker's.
  OpensslSign(next, PagePath(), keys_ + "page.next.sig");
  WriteFileBytes(PagePath() + ".sigs",
                 ReadFileBytes(PagePath() + ".sig") + ReadFileBytes(keys_ + "page.next.sig"));
  ServeUpdateFolder();

  struct Case {
    const char* name;
    std::string trusted;
    bool reads_the_set;
  };
  // Two keys are given by joining their PEM texts. With both, the maker's signature in ".sig"
  // already suffices, so the set is not requested.
  const Case cases[] = {
      {"the old key", maker_.public_pem, false},
      {"the new key", next.public_pem, true},
      {"both keys", maker_.public_pem + next.public_pem, false},
  };
  for (const Case& c : cases) {
    WriteFileBytes(target_, OldProduct());
    signatures_ = ReleaseSignatures(c.trusted);
    commands_.reset();
    host_.lines.clear();
    // The server runs through all three cases and its request list keeps growing, so the search
    // below starts where this case began.
    const std::size_t asked_before = server_->requests().size();
    Commands().PatchFile(target_);
    EXPECT_EQ(ReadFileBytes(target_), NewProduct()) << c.name;
    bool read_the_set = false;
    const auto requests = server_->requests();
    for (std::size_t i = asked_before; i < requests.size(); ++i) {
      if (requests[i].path == "/KolvNewsUpdates/regupgradecheck.html.sigs") read_the_set = true;
    }
    // Checked in both directions: the set must be fetched when ".sig" does not match the given
    // key, and must not be when it does.
    EXPECT_EQ(read_the_set, c.reads_the_set) << c.name;
  }
}

TEST_F(SignedReleaseTest, AnOlderReleasePageIsRefusedInALaterRun) {
  WriteSettings({{"regpath", kInstallDos}});
  PublishRelease({{ContainerPath(), container_}}, 20);
  ServeUpdateFolder();
  Commands().btnInstallClick();
  EXPECT_EQ(ReadFileBytes(target_), NewProduct());
  EXPECT_EQ(release_state_.highest, 20u);

  // A later run, by a new updater of the same user, is served the previous release's page
  // with its own valid signature: it does not learn that it is out of date from it.
  WriteFileBytes(OnDriveC(kInstallDos), OldProduct());
  // Signed anew by the same maker, so the number alone is at fault: 19 is below the recorded 20.
  // commands_ is dropped next while release_state_ is kept, as between two separate runs.
  PublishRelease({{ContainerPath(), container_}}, 19);
  commands_.reset();
  host_.lines.clear();
  Commands().btnInstallClick();
  // The refusal shows as a connection error, so the user is not told that the installed product is
  // up to date.
  EXPECT_TRUE(Commands().install_summary().connection_error);
  EXPECT_NE(std::find(host_.lines.begin(), host_.lines.end(),
                      Line(" The release page is older than one already seen")),
            host_.lines.end());
  EXPECT_EQ(ReadFileBytes(target_), OldProduct());
}

TEST_F(SignedReleaseTest, InstallWithoutARegisteredCopyStillChecksTheRelease) {
  // No version gate runs, so the container's check fetches the page itself, once.
  WriteSettings({});
  host_.answers = {true};  // search for it: yes
  // The path chosen in the browse dialog takes the place of the registered one, which the empty
  // settings do not supply.
  host_.browse_answer = target_;
  PublishRelease({{ContainerPath(), container_}}, 3);
  ServeUpdateFolder();
  Commands().btnInstallClick();
  EXPECT_EQ(ReadFileBytes(target_), NewProduct());
  // One record means one accepted page: the check of the container fetched it, and the rest of the
  // run did not go through it again.
  EXPECT_EQ(release_state_.records, 1);
  EXPECT_EQ(Commands().install_summary().version_page, VersionPageOutcome::kReceived);
  // The page was received, but with no version comparison made, the summary has no latest version
  // to give.
  EXPECT_EQ(Commands().install_summary().latest_version, "");
}

TEST_F(SignedReleaseTest, BuildWithoutKeysIgnoresTheReleaseLines) {
  signatures_ = ReleaseSignatures("");
  // A page whose release lines match nothing is not even looked at.
  PublishRelease({{"updates/other.ptc", "other"}}, 1, *ParseUtcTime("2020-01-01"));
  // PublishRelease wrote just the other file, so the container is put on the server by hand. No
  // release line names it, which the tests above show to be grounds for refusal when a key is set.
  WriteFileBytes(server_root_ + "updates/" + patch_name_, container_);
  ServeUpdateFolder();
  Commands().PatchFile(target_);
  EXPECT_EQ(ReadFileBytes(target_), NewProduct());
  // The sequence number of such a page is not recorded either, so it cannot influence which pages
  // a later run accepts.
  EXPECT_EQ(release_state_.records, 0);
}

}  // namespace
}  // namespace quillet::testing
