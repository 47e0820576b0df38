#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillet {

enum class Buttons { kOkCancel, kYesNo };

// Everything a command needs from the window, and nothing more. The window implements
// it with widgets; tests implement it with a recorder that scripts the answers.
class CommandHost {
 public:
  virtual ~CommandHost() = default;

  // Appends the current time of day in the long time format, then `message`.
  virtual void LogLine(std::string_view message) = 0;
  // Appends `text` as a line without the time.
  virtual void AppendLine(std::string_view text) = 0;
  // Like LogLine, with the line written in red.
  virtual void LogRedLine(std::string_view message) = 0;
  virtual void RemoveLastLine() = 0;
  virtual void SetStatusCaption(std::string_view text) = 0;
  // Values outside 0 ... 100 are clamped.
  virtual void SetGauge(int percent) = 0;
  // The hourglass while `busy`, the normal cursor otherwise.
  virtual void SetBusyCursor(bool busy) = 0;
  // Enables or disables the "Install !" button.
  virtual void SetInstallEnabled(bool enabled) = 0;

  // A confirmation box; true for OK or Yes.
  virtual bool Confirm(std::string_view question, Buttons buttons) = 0;
  // An information box with one OK button.
  virtual void Inform(std::string_view message) = 0;
  // An error box with one OK button.
  virtual void ShowError(std::string_view message) = 0;
  // The browse dialog for the product; the picked file's native path, or nullopt.
  virtual std::optional<std::string> BrowseForProduct() = 0;

  // Lets pending window events be processed once.
  virtual void ProcessMessages() = 0;
  // Runs the Update Help command exactly as if its button had been pressed.
  virtual void RunUpdateHelp() = 0;
};

}  // namespace quillet
