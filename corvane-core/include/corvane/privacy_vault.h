// The privacy vault: sensitive fragments of a text found offline (custom terms and nine built-in
// kinds), replaced by placeholders such as [EMAIL_1] whose real values it remembers, and put back
// into any text that still carries the placeholders.
//
// Every position is a character index (a Unicode scalar value of the UTF-8 text). The vault keeps
// its mappings in memory only and is not thread-safe: its owner guards it with a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "corvane/json.h"

namespace corvane {

// In the order that gives their priority (100 minus 5 per place).
enum class SensitiveKind { Custom, PrivateKey, Jwt, ApiKey, Email, IdCard, BankCard, Phone, Ipv4, Amount };

std::string_view sensitive_kind_name(SensitiveKind kind);   // "CUSTOM", "PRIVATE_KEY", …
std::string_view sensitive_kind_label(SensitiveKind kind);  // "自定义词", "私钥块", …
int sensitive_kind_priority(SensitiveKind kind);

struct SensitiveSpan {
    std::uint64_t start = 0;
    std::uint64_t end = 0;  // exclusive
    SensitiveKind kind = SensitiveKind::Custom;

    bool operator==(const SensitiveSpan&) const = default;
};

// The number of characters in the first `byte_offset` bytes of the text (the offset lies on a
// character boundary, as substring searches give).
std::size_t count_chars_before(std::string_view text, std::size_t byte_offset);

// The non-overlapping sensitive spans of the text, sorted by start. Terms shorter than 2
// characters are skipped; among overlapping candidates the higher priority, then the longer,
// then the earlier wins.
std::vector<SensitiveSpan> detect_sensitive_spans(std::string_view text, const std::vector<std::string>& custom_terms);

inline constexpr std::size_t kVaultMaxMappings = 2000;
inline constexpr std::size_t kVaultMaxCustomTerms = 64;
inline constexpr std::size_t kVaultRestoreWindow = 47;  // characters after the opening bracket
inline constexpr std::string_view kVaultUnknownCategory = "敏感信息";

struct VaultPlaceholderPreview {
    std::string placeholder;
    std::string category;
    std::string maskedOriginal;

    bool operator==(const VaultPlaceholderPreview&) const = default;
};
const RecordFields<VaultPlaceholderPreview>& json_fields(VaultPlaceholderPreview*);

struct PrivacyVaultStatus {
    std::uint64_t activeMappingCount = 0;
    std::vector<std::string> customTerms;
    std::vector<VaultPlaceholderPreview> previews;

    bool operator==(const PrivacyVaultStatus&) const = default;
};
const RecordFields<PrivacyVaultStatus>& json_fields(PrivacyVaultStatus*);

struct VaultAnonymized {
    std::string maskedText;
    std::uint64_t replacementCount = 0;
    std::uint64_t newMappingCount = 0;
};

struct VaultRestored {
    std::string restoredText;
    std::uint64_t restoredCount = 0;
};

// The key of a placeholder: the text trimmed of white space, and when it is "[…]" the inner text
// trimmed again with ASCII letters upper-cased; none otherwise.
std::optional<std::string> normalize_placeholder_key(std::string_view placeholder);

// A real value as the status shows it: line breaks as spaces, most characters as asterisks.
std::string mask_vault_value(std::string_view value);

class PrivacyVault {
public:
    // Replaces every detected span by its placeholder, creating placeholders as needed.
    VaultAnonymized anonymize(std::string_view text);
    // Puts the real value back for every "[key]" or "【key】" the vault knows. Changes nothing.
    VaultRestored restore(std::string_view text) const;
    // Keeps the terms trimmed, of 2 characters or more, first occurrence only, at most 64.
    void set_custom_terms(const std::vector<std::string>& terms);
    // Forgets every mapping and restarts the numbering; the terms too when asked.
    void clear(bool clear_custom_terms);

    // The placeholder of the value, and whether it was made now. At the limit the oldest
    // mapping goes first.
    std::pair<std::string, bool> assign_placeholder(const std::string& value, SensitiveKind kind);
    std::optional<VaultPlaceholderPreview> describe_entry(const std::string& placeholder) const;
    PrivacyVaultStatus status() const;

    const std::vector<std::string>& custom_terms() const { return m_custom_terms; }
    std::size_t mapping_count() const { return m_order.size(); }

private:
    std::deque<std::string> m_order;  // placeholders, oldest first
    std::vector<std::string> m_custom_terms;
    std::unordered_map<std::string, std::string> m_placeholder_by_value;
    std::unordered_map<std::string, std::string> m_value_by_key;
    std::unordered_map<std::string, std::string> m_category_by_placeholder;
    std::unordered_map<std::string, std::uint32_t> m_counter_by_kind;
};

}  // namespace corvane
