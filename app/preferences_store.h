#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace vantrel::app {

// The user-defaults store of the interface: small typed values under text
// keys ("vantrel.controllerPort" and the like). Every read goes to the store.
// Integers and Booleans read as each other; text reads only as text.
class PreferencesStore {
public:
    virtual ~PreferencesStore() = default;
    virtual std::optional<int64_t> integer(const std::string& key) const = 0;
    virtual std::optional<bool> boolean(const std::string& key) const = 0;
    virtual std::optional<std::string> text(const std::string& key) const = 0;
    virtual void set_integer(const std::string& key, int64_t value) = 0;
    virtual void set_boolean(const std::string& key, bool value) = 0;
    virtual void set_text(const std::string& key, const std::string& value) = 0;
    virtual bool contains(const std::string& key) const = 0;
    // Why the last change could not be kept (empty when it was, or when
    // nothing is kept beyond memory).
    virtual std::string writeRefusal() const { return {}; }
    // Called with the reason when a change cannot be kept: once for changes
    // that keep failing alike, again once one was kept or the reason changed.
    virtual void setWriteFailureHandler(std::function<void(const std::string& reason)>) {}
};

// Values in memory only (tests, and a store whose file cannot be used).
class MemoryPreferences : public PreferencesStore {
public:
    using Value = std::variant<int64_t, bool, std::string>;

    std::optional<int64_t> integer(const std::string& key) const override;
    std::optional<bool> boolean(const std::string& key) const override;
    std::optional<std::string> text(const std::string& key) const override;
    void set_integer(const std::string& key, int64_t value) override;
    void set_boolean(const std::string& key, bool value) override;
    void set_text(const std::string& key, const std::string& value) override;
    bool contains(const std::string& key) const override { return values_.count(key) != 0; }

protected:
    std::map<std::string, Value> values_;
};

// Values kept in a JSON file, read once at construction and rewritten
// (through a temporary file and a rename) on every change. A file that is
// missing or does not parse starts an empty store; it is replaced on the
// first change. The file's folder is the data folder: a link at the file is
// refused, never written through.
class FilePreferences final : public MemoryPreferences {
public:
    explicit FilePreferences(std::string path);

    void set_integer(const std::string& key, int64_t value) override;
    void set_boolean(const std::string& key, bool value) override;
    void set_text(const std::string& key, const std::string& value) override;
    const std::string& path() const { return path_; }
    std::string writeRefusal() const override { return write_refusal_; }
    void setWriteFailureHandler(std::function<void(const std::string& reason)> handler) override {
        write_failed_ = std::move(handler);
    }

private:
    void save() const;

    std::string path_;
    mutable std::string write_refusal_;
    std::function<void(const std::string&)> write_failed_;
};

}  // namespace vantrel::app
