// The named AIN fixtures that tests and golden cases build at test time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ain_builder.h"

struct aib_fixture {
	const char *name;
	const char *description;
	// The plain section stream (unwrapped).
	std::vector<uint8_t> (*build)();
};

extern const aib_fixture aib_fixtures[];
extern const size_t aib_nr_fixtures;

// The fixture of that name, or null.
const aib_fixture *aib_find_fixture(const char *name);

// The program behind the fixtures "v4" ... "v14": every section a new file
// of that version carries, each record using that version's fields. Tests
// compare a read model against it.
aib_program aib_versioned_program(int version);
// The programs behind some other named fixtures, for the same purpose.
aib_program aib_cp932_program();
aib_program aib_dupnames_program();
aib_program aib_containers_program();
aib_program aib_enums_program();

// Wraps as the engine does by default: enciphered up to version 5,
// compressed from version 6.
std::vector<uint8_t> aib_default_wrap(const std::vector<uint8_t> &plain, int version);
