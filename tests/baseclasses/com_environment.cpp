// COM is initialised once for the whole test process.
#include <gtest/gtest.h>

#include <test_graph.h>

namespace {

class ComEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        m_com = new ComScope;
        ASSERT_TRUE(SUCCEEDED(m_com->Result()));
    }
    void TearDown() override { delete m_com; }

private:
    ComScope* m_com = nullptr;
};

::testing::Environment* const g_com = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

}  // namespace
