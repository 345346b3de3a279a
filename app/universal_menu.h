#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::app {

// The horizontal size class of a layout: wide layouts (a large screen or
// window) are regular and show extended labels and descriptions.
enum class SizeClass { compact, regular };
// Regular from 700 points wide; none for a width that is not known (0 or less).
std::optional<SizeClass> horizontalSizeClass(double width);

// One row of a generic menu page.
struct UniversalMenuItem {
    UniversalMenuItem(std::string id, std::string labelShort, std::string labelExtended, std::string description,
                      std::string sfSymbol, bool isSubmenu, std::string targetPageId, std::function<void()> action)
        : id(std::move(id)),
          labelShort(std::move(labelShort)),
          labelExtended(std::move(labelExtended)),
          description(std::move(description)),
          sfSymbol(std::move(sfSymbol)),
          isSubmenu(isSubmenu),
          targetPageId(std::move(targetPageId)),
          action(std::move(action)) {}

    // The label shown: the extended one in a regular width when there is
    // one, else the short one (also without a size class).
    const std::string& label(std::optional<SizeClass> sizeClass) const;
    // The description is shown in a regular width only, and only when set.
    bool showsDescription(std::optional<SizeClass> sizeClass) const;

    const std::string id;
    const std::string labelShort;
    const std::string labelExtended;
    const std::string description;
    const std::string sfSymbol;
    const bool isSubmenu;
    // For the caller; the page does not read it.
    const std::string targetPageId;
    const std::function<void()> action;
};

struct UniversalMenuGroup {
    UniversalMenuGroup(std::string title, std::vector<UniversalMenuItem> items);
    const std::string id;  // made afresh for each group
    const std::string title;
    const std::vector<UniversalMenuItem> items;
};

// A ready-made menu page: a title, groups of rows and "Done", which calls
// onDismiss (the page never closes itself or moves between pages). The app
// itself opens no such page.
struct UniversalMenuView {
    UniversalMenuView(std::string pageTitle, std::vector<UniversalMenuGroup> groups, std::function<void()> onDismiss)
        : pageTitle(std::move(pageTitle)), groups(std::move(groups)), onDismiss(std::move(onDismiss)) {}
    const std::string pageTitle;
    const std::vector<UniversalMenuGroup> groups;
    const std::function<void()> onDismiss;
};

}  // namespace vantrel::app
