// Test support: turns fatal errors into exceptions so tests can check them.
#pragma once

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

#include "tessel/system.h"

// Thrown by the test exit handler; carries the formatted message.
struct fatal_error : std::runtime_error {
	int status;
	fatal_error(int st, const char *text) : std::runtime_error(text ? text : ""), status(st) {}
};

inline void fatal_throw_handler(int status, const char *text)
{
	throw fatal_error(status, text);
}

// Installs the throwing handler for the scope of a test.
struct fatal_guard {
	sys_exit_handler old;
	fatal_guard() : old(sys_set_exit_handler(fatal_throw_handler)) {}
	~fatal_guard() { sys_set_exit_handler(old); }
};

// Checks that the statement ends in a fatal error whose message contains
// `substr` (the "*ERROR*(file:function:line): " prefix included in the text).
#define EXPECT_FATAL(stmt, substr) do { \
	fatal_guard guard_; \
	try { \
		stmt; \
		ADD_FAILURE() << "expected a fatal error: " << (substr); \
	} catch (const fatal_error &e_) { \
		EXPECT_EQ(e_.status, 1); \
		EXPECT_NE(std::string(e_.what()).find(substr), std::string::npos) \
			<< "message: " << e_.what(); \
	} \
} while (0)
