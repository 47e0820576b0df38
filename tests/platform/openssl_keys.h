#pragma once

// Key pairs and signatures made by the openssl command, the way a maker makes them, so
// that the tests check the updater against the standard tool and not against itself.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace quillet::testing {

// Runs `openssl` with `arguments`, its output thrown away; returns its exit status.
inline int RunOpenssl(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "openssl");
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A P-256 key pair: `<stem>.pem` (private) and `<stem>.pub.pem` (public).
struct KeyPair {
  std::string private_key;
  std::string public_key;
  // The public key's PEM text, as a build is given it.
  std::string public_pem;
};

inline KeyPair MakeKeyPair(const std::string& stem) {
  KeyPair pair{stem + ".pem", stem + ".pub.pem", ""};
  EXPECT_EQ(RunOpenssl({"ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out",
                        pair.private_key}),
            0);
  EXPECT_EQ(RunOpenssl({"ec", "-in", pair.private_key, "-pubout", "-out", pair.public_key}), 0);
  pair.public_pem = ReadFileBytes(pair.public_key);
  return pair;
}

// Writes `signature`, the signature of `file` by `key`, as a maker does with openssl.
inline void OpensslSign(const KeyPair& key, const std::string& file, const std::string& signature) {
  EXPECT_EQ(RunOpenssl({"dgst", "-sha256", "-sign", key.private_key, "-out", signature, file}), 0);
}

// True when openssl accepts `signature` as `key`'s over `file`.
inline bool OpensslVerifies(const KeyPair& key, const std::string& file,
                            const std::string& signature) {
  return RunOpenssl({"dgst", "-sha256", "-verify", key.public_key, "-signature", signature,
                     file}) == 0;
}

}  // namespace quillet::testing
