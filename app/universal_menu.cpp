/*
 * Decides from a width whether the menu is compact or regular, and picks each item's label and
 * description for that size class; each group gets a fresh id from makeUuid.
 */
#include "app/universal_menu.h"

#include "platform/common/uuid.h"

namespace vantrel::app {

namespace {

constexpr double kRegularWidth = 700.0;

}  // namespace

std::optional<SizeClass> horizontalSizeClass(double width) {
    // Zero, negative or NaN widths give no size class; 700 or more is regular.
    if (!(width > 0.0)) return std::nullopt;
    return width >= kRegularWidth ? SizeClass::regular : SizeClass::compact;
}

const std::string& UniversalMenuItem::label(std::optional<SizeClass> sizeClass) const {
    // The extended label is used only in the regular class and only when it is not empty;
    // otherwise the short label.
    return sizeClass == SizeClass::regular && !labelExtended.empty() ? labelExtended : labelShort;
}

bool UniversalMenuItem::showsDescription(std::optional<SizeClass> sizeClass) const {
    return sizeClass == SizeClass::regular && !description.empty();
}

UniversalMenuGroup::UniversalMenuGroup(std::string title, std::vector<UniversalMenuItem> items)
    : id(makeUuid()), title(std::move(title)), items(std::move(items)) {}

}  // namespace vantrel::app
