// Per-user data protection, standing in for the Windows CryptProtectData in current-user scope: a text is
// sealed with AES-256-GCM under a random key kept in a file that only the user can read (mode 0600, in
// $XDG_CONFIG_HOME/QvServer/, else ~/.config/QvServer/), and stored as standard Base64 with "=" padding.
// A value sealed by another user, under another key, or altered in any way does not unprotect. A key file
// that is not this user's own or that others can read or write is refused (an error naming it), never
// replaced; a new key is made only where there is none.
#pragma once

#include <optional>
#include <string>

// Path of the current user's key file; created with a fresh random key on first use.
std::string DataProtectionKeyPath();

// The protected form of text for the current user. Throws std::runtime_error when the key file can be
// neither read nor made.
std::string ProtectText(const std::string& text);

// The text back from its protected form; nullopt when stored is not a value protected for this user.
std::optional<std::string> UnprotectText(const std::string& stored);
