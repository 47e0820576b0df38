# The suites that build unchanged for Linux and for Windows (run there under Wine), as
# paths below tests/. Linux finds them among all its suites; the Windows build builds
# exactly these.
set(QUILLET_PORTABLE_TESTS
  app/clocks_test.cpp
  app/command_line_test.cpp
  app/presenter_test.cpp
  app/run_notification_test.cpp
  app/unattended_view_test.cpp
  commands/install_command_test.cpp
  commands/patch_file_test.cpp
  commands/resumed_download_test.cpp
  commands/update_help_test.cpp
  platform/administrator_paths_test.cpp
  platform/hand_over_test.cpp
  platform/path_text_test.cpp
  platform/sparse_writer_test.cpp
  platform/text_compare_test.cpp
  support/http_test_server_test.cpp
  upgrade/crc32_test.cpp
  upgrade/delta_test.cpp
  upgrade/digest_receive_stream_test.cpp
  upgrade/hand_off_test.cpp
  upgrade/match_patch_apply_test.cpp
  upgrade/match_patch_file_test.cpp
  upgrade/match_patch_test.cpp
  upgrade/new_file_head_start_test.cpp
  upgrade/patch_container_test.cpp
  upgrade/read_ahead_test.cpp
  upgrade/self_update_test.cpp
  upgrade/release_manifest_test.cpp
  upgrade/version_text_test.cpp)
