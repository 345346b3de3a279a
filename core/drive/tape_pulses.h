#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// A tape's pulse lengths, held by reference so that the rewind points taken
// while one tape plays share its list with the datasette instead of each
// copying it. A change copies the list first while anything else holds it.
class TapePulses {
public:
    using List = std::vector<uint32_t>;

    TapePulses() = default;
    TapePulses(List list) { *this = std::move(list); }  // NOLINT: a list is a tape
    TapePulses& operator=(List list) {
        body_ = list.empty() ? nullptr : std::make_shared<List>(std::move(list));
        return *this;
    }

    const List& values() const { return body_ ? *body_ : empty_list(); }
    operator const List&() const { return values(); }  // NOLINT: read as the list it is
    size_t size() const { return body_ ? body_->size() : 0; }
    bool empty() const { return size() == 0; }
    uint32_t operator[](size_t i) const { return (*body_)[i]; }
    uint32_t front() const { return body_->front(); }
    List::const_iterator begin() const { return values().begin(); }
    List::const_iterator end() const { return values().end(); }
    bool operator==(const List& other) const { return values() == other; }

    void clear() { body_.reset(); }
    void push_back(uint32_t length) { own().push_back(length); }

    // The list as it stands, for holding beside a saved state; it never
    // changes afterwards (the next change here copies it).
    std::shared_ptr<const List> share() const { return body_; }
    // Takes a list held that way back.
    void adopt(std::shared_ptr<const List> list) {
        body_ = list && !list->empty() ? std::const_pointer_cast<List>(std::move(list)) : nullptr;
    }

private:
    List& own() {
        if (!body_) body_ = std::make_shared<List>();
        else if (body_.use_count() > 1) body_ = std::make_shared<List>(*body_);
        return *body_;
    }
    static const List& empty_list() {
        static const List empty;
        return empty;
    }

    std::shared_ptr<List> body_;
};
