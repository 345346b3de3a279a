// The interface layer logs to standard output; the tests keep it quiet.
#include <gtest/gtest.h>

#include "app/app_log.h"

namespace {

class QuietUiLog final : public testing::Environment {
public:
    void SetUp() override {
        vantrel::app::set_ui_log_sink([](const std::string&) {});
    }
};

const testing::Environment* const kQuietUiLog = testing::AddGlobalTestEnvironment(new QuietUiLog);

}  // namespace
