// A test fixture that controls the variables the Git configuration is read
// from, for this process and for the git it is compared with.
#pragma once

#include "harness.hpp"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// The variables the configuration and the open read from the environment,
// cleared or set for one test and restored afterwards, so that this process and the git it is
// compared with see the same environment.
class ConfigEnvironment : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name :
             {"HOME", "XDG_CONFIG_HOME", "GIT_CONFIG_GLOBAL", "GIT_CONFIG_SYSTEM",
              "GIT_CONFIG_NOSYSTEM", "GIT_CONFIG_COUNT", "GIT_CONFIG_KEY_0", "GIT_CONFIG_VALUE_0",
              "GIT_CONFIG_KEY_1", "GIT_CONFIG_VALUE_1", "PWD", "GIT_NAMESPACE",
              "GIT_NO_REPLACE_OBJECTS", "GIT_REPLACE_REF_BASE", "SUDO_UID"}) {
            const char* value = std::getenv(name);
            m_saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
            ::unsetenv(name);
        }
        set("HOME", home().string());
        set("GIT_CONFIG_NOSYSTEM", "1");
    }

    void TearDown() override
    {
        for (const auto& [name, value] : m_saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

    void set(const std::string& name, const std::string& value)
    {
        ::setenv(name.c_str(), value.c_str(), 1);
        m_env[name] = value;
    }

    const std::filesystem::path& home() const { return m_home.path(); }

    // `git config <args>` in `dir`, under the same configuration variables.
    test_support::RunResult git_config(const std::filesystem::path& dir,
                                       std::vector<std::string> args) const
    {
        test_support::RunOptions options;
        args.insert(args.begin(), "config");
        options.args = std::move(args);
        options.env = test_support::base_env(m_env);
        options.cwd = dir;
        return test_support::run_program("git", options);
    }

private:
    test_support::TempDir m_home;
    std::map<std::string, std::optional<std::string>> m_saved;
    std::map<std::string, std::string> m_env;
};

} // namespace test_support
