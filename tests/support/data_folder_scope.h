#pragma once

#include <string>

#include "core/common/private_folder.h"

namespace vantrel::test {

// The data folder set for a test's scope; none again after it.
struct DataFolderScope {
    explicit DataFolderScope(const std::string& root) { private_folder::set_data_folder(root); }
    ~DataFolderScope() { private_folder::set_data_folder(""); }
    DataFolderScope(const DataFolderScope&) = delete;
    DataFolderScope& operator=(const DataFolderScope&) = delete;
};

}  // namespace vantrel::test
