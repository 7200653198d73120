// tessel-ainfixture: writes one of the named AIN test fixtures.
//
//   tessel-ainfixture NAME -o OUT [--compress|--encrypt|--plain]
//   tessel-ainfixture --list
//
// Without a wrapping option the file is wrapped as the engine does for its
// version: enciphered up to version 5, compressed from version 6. --plain
// writes the unwrapped section stream.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fixtures.h"

[[noreturn]] static void usage(const char *msg)
{
	if (msg)
		fprintf(stderr, "tessel-ainfixture: %s\n", msg);
	fprintf(stderr, "Usage: tessel-ainfixture NAME -o OUT [--compress|--encrypt|--plain]\n"
		"       tessel-ainfixture --list\n");
	exit(2);
}

int main(int argc, char **argv)
{
	const char *name = nullptr, *out = nullptr;
	enum { WRAP_DEFAULT, WRAP_COMPRESS, WRAP_ENCRYPT, WRAP_PLAIN } wrap = WRAP_DEFAULT;
	for (int i = 1; i < argc; i++) {
		std::string a = argv[i];
		if (a == "--list") {
			for (size_t k = 0; k < aib_nr_fixtures; k++)
				printf("%-12s %s\n", aib_fixtures[k].name, aib_fixtures[k].description);
			return 0;
		} else if (a == "-o") {
			if (++i >= argc)
				usage("-o needs a path");
			out = argv[i];
		} else if (a == "--compress") {
			wrap = WRAP_COMPRESS;
		} else if (a == "--encrypt") {
			wrap = WRAP_ENCRYPT;
		} else if (a == "--plain") {
			wrap = WRAP_PLAIN;
		} else if (a.size() > 1 && a[0] == '-') {
			usage(("unknown option " + a).c_str());
		} else if (!name) {
			name = argv[i];
		} else {
			usage("more than one fixture name");
		}
	}
	if (!name || !out)
		usage(nullptr);
	const aib_fixture *f = aib_find_fixture(name);
	if (!f)
		usage((std::string("unknown fixture ") + name + " (see --list)").c_str());

	std::vector<uint8_t> plain = f->build();
	// Every fixture starts with VERS and its version.
	int version = plain.size() >= 8 ? plain[4] | plain[5] << 8 : 0;
	std::vector<uint8_t> bytes;
	switch (wrap) {
	case WRAP_DEFAULT: bytes = aib_default_wrap(plain, version); break;
	case WRAP_COMPRESS: bytes = aib_compress(plain); break;
	case WRAP_ENCRYPT: bytes = aib_encrypt(plain); break;
	case WRAP_PLAIN: bytes = plain; break;
	}
	FILE *fp = fopen(out, "wb");
	if (!fp || fwrite(bytes.data(), 1, bytes.size(), fp) != bytes.size() || fclose(fp) != 0) {
		fprintf(stderr, "tessel-ainfixture: cannot write %s\n", out);
		return 1;
	}
	return 0;
}
