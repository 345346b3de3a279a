#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/common/asset_roots.h"
#include "machine/memory_fixture.h"

using memtest::TempDir;
using memtest::write_file;

namespace {

size_t position(const std::vector<std::string>& list, const std::string& entry) {
    return size_t(std::find(list.begin(), list.end(), entry) - list.begin());
}

}  // namespace

TEST(AssetRoots, AddRootAppendsOneSlashAndNoDuplicates) {
    AssetRoots& roots = AssetRoots::instance();
    const size_t before = roots.roots().size();
    TempDir dir;
    const std::string missing = dir.path() + "/not-there";  // need not exist
    roots.add_root(missing);
    roots.add_root(missing + "/");
    roots.add_root("");
    ASSERT_EQ(roots.roots().size(), before + 1);
    EXPECT_EQ(roots.roots().back(), missing + "/");
}

TEST(AssetPath, SearchListStartsWithTheBaseAndItsExistingRomFolders) {
    TempDir base;
    std::filesystem::create_directories(base.path() + "/roms");
    auto list = asset_path::rom_search_roots(base.path());
    ASSERT_GE(list.size(), 2u);
    EXPECT_EQ(list[0], base.path() + "/");
    EXPECT_EQ(list[1], base.path() + "/roms/");
    EXPECT_EQ(position(list, base.path() + "/ROMs/"), list.size());

    // A base ending in "/" gives doubled slashes, not recognised as the same folder.
    list = asset_path::rom_search_roots(base.path() + "/");
    EXPECT_EQ(list[0], base.path() + "/");
    EXPECT_EQ(list[1], base.path() + "//roms/");

    // A missing base is still the first entry; later entries must exist.
    list = asset_path::rom_search_roots(base.path() + "/gone");
    EXPECT_EQ(list[0], base.path() + "/gone/");
    for (size_t i = 1; i < list.size(); ++i)
        EXPECT_TRUE(asset_path::exists_as_directory(list[i])) << list[i];
}

TEST(AssetPath, WithoutBaseTheFirstOfferedCandidateIsUnchecked) {
    const auto list = asset_path::rom_search_roots("");
    ASSERT_FALSE(list.empty());
    const auto& roots = AssetRoots::instance().roots();
    const std::string assets = asset_path::resolve_assets_directory("roms");
    const std::string first = !roots.empty() ? roots[0] : !assets.empty() ? assets : "assets/roms/";
    EXPECT_EQ(list[0], first);
}

TEST(AssetPath, RegisteredRootOffersItsFoldersInOrder) {
    TempDir root;
    for (const char* sub : {"roms", "ROMs", "bundled/ROMs", "bundled"})
        std::filesystem::create_directories(root.path() + "/" + sub);
    AssetRoots::instance().add_root(root.path());
    TempDir base;
    const auto list = asset_path::rom_search_roots(base.path());
    const std::string r = root.path() + "/";
    const size_t at = position(list, r);
    ASSERT_LT(at, list.size());
    EXPECT_GT(at, position(list, base.path() + "/"));
    EXPECT_EQ(position(list, r + "roms/"), at + 1);
    EXPECT_EQ(position(list, r + "ROMs/"), at + 2);
    EXPECT_EQ(position(list, r + "bundled/ROMs/"), at + 3);
    EXPECT_EQ(position(list, r + "bundled/"), at + 4);

    // Leading separators of the asked name are dropped.
    EXPECT_EQ(asset_path::resolve_assets_directory("/\\//roms"), r + "roms/");
}

TEST(AssetPath, ResolveRomFile) {
    TempDir base;
    write_file(base.path() + "/roms/a.rom", {1});
    write_file(base.path() + "/b.rom", {2});
    write_file(base.path() + "/x/secret.rom", {3});
    std::filesystem::create_directories(base.path() + "/sub");

    EXPECT_EQ(asset_path::resolve_rom_file("a.rom", base.path()), base.path() + "/roms/a.rom");
    // Not a file as an absolute path: searched without its leading slash.
    EXPECT_EQ(asset_path::resolve_rom_file("/a.rom", base.path()), base.path() + "/roms/a.rom");
    // A name that is itself a file comes back unchanged.
    EXPECT_EQ(asset_path::resolve_rom_file(base.path() + "/b.rom", ""), base.path() + "/b.rom");
    EXPECT_EQ(asset_path::resolve_rom_file("", base.path()), "");
    EXPECT_EQ(asset_path::resolve_rom_file("none.rom", base.path()), "");
    // Folders outer, names inner: the base folder's b.rom beats the earlier name.
    EXPECT_EQ(asset_path::resolve_rom_file(std::vector<std::string>{"a.rom", "b.rom"}, base.path()),
              base.path() + "/b.rom");
    // A name never climbs out of the folder it is joined to.
    EXPECT_EQ(asset_path::resolve_rom_file("../x/secret.rom", base.path() + "/sub"), "");
    EXPECT_EQ(asset_path::resolve_rom_file("x/../x/secret.rom", base.path()), "");
    EXPECT_EQ(asset_path::resolve_rom_file("x/secret.rom", base.path()), base.path() + "/x/secret.rom");
}
