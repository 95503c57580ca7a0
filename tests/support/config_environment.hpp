// A test fixture that controls the variables the Git configuration is read
// from, for the library and for the git it is compared with.
#pragma once

#include "harness.hpp"
#include "lib_git/environment.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace test_support {

// The variables the configuration and the open read, for one test: the
// library is handed them as its environment, and the git it is compared
// with runs under the same ones.
class ConfigEnvironment : public ::testing::Test {
protected:
    void SetUp() override
    {
        set("HOME", home().string());
        set("GIT_CONFIG_NOSYSTEM", "1");
    }

    void set(const std::string& name, const std::string& value)
    {
        m_environment.set(name, value);
        m_env[name] = value;
    }

    void unset(const std::string& name)
    {
        m_environment.unset(name);
        m_env.erase(name);
    }

    // What the library is handed.
    const lib_git::Environment& environment() const { return m_environment; }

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
    lib_git::Environment m_environment;
    std::map<std::string, std::string> m_env;
};

} // namespace test_support
