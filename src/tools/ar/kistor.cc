// kistor: command line, choice of archive reader, ALD disk-set gathering, listing.
#include "kistor.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <getopt.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>

#include "afa3.h"
#include "usage.h"
#include "tessel/cg.h"
#include "tessel/encoding.h"
#include "tessel/string.h"
#include "tessel/system.h"

// These defaults hold until kistor_main has parsed the options. The conversion and pipeline code
// reads this same object while it works, so it must be settled before an extraction starts.
struct kistor_settings kistor_settings = { false, false, false, IMGENC_PNG, 0, -1, 2, false, 0 };

// Only prints and returns. The caller decides how the run ends: sys_exit(0) for --help, ERROR
// after a wrong command line.
static void usage(void)
{
	puts("Usage: kistor [options...] input-file");
	puts("    Manipulate Varnholt archive files (ald, afa)");
	puts("");
	puts("    -h, --help                 Display this message and exit");
	puts("    -x, --extract              Extract archive");
	puts("    -o, --output               Specify output file/directory");
	puts("    -i, --index <index>        Specify file index");
	puts("    -n, --name <name>          Specify file name");
	puts("    -f, --force                Allow overwriting existing files");
	puts("        --images-only          Only extract image files (recommended for flat archives)");
	puts("        --raw                  Don't convert files formats");
	puts("    -l, --list                 List the entries of the archive (\"index: name\")");
	puts("        --json                 With -l: one JSON array of entries (index, name, size, kind)");
	puts("    -q, --quiet                Print no line per extracted file (warnings and errors stay)");
	puts("        --image-format <png|webp>");
	puts("                               Convert images to PNG (default) or lossless WebP");
	puts("        --webp-effort <0-6>    WebP encoding effort, 0 fastest (default: libwebp's lossless defaults)");
	puts("    -j, --jobs <n>             Convert images on n threads (default: one per processor)");
	puts("    -c, --create <dir>         Create archive from the files under dir");
	puts("    -a, --add <file>           Add file to archive (replace the entry given by -n or -i)");
	puts("    -d, --delete               Delete the entry given by -n or -i from archive");
	puts("        --afa-version <1|2>    AFA version to create (default: 2)");
	puts("        --max-memory <size>    Memory for images decoded at once by -j (K, M, G; default: lesser of 1G and RAM/8)");
	puts("        --version              Display the version and exit");
}

static void print_version(void)
{
	const library_version libraries[] = {
		{ "libpng", cg_png_version() },
		{ "libwebp", cg_webp_version() },
		{ "TurboJPEG", cg_turbojpeg_version() },
	};
	usage_print_version("kistor", libraries);
}

// Fills `disks` with the paths of the files sharing the named file's prefix, slot 0 for letter A,
// 1 for B and so on. Returns the highest slot filled plus one, so with only A and C present it
// returns 3 and slot 1 keeps what it held. Returns -1 when the name is too short to carry a
// prefix. Slots must be null or heap strings on entry, as a filled one is freed before reuse; the
// caller frees the results.
int kistor_ald_disks(const char *path, char *disks[ALD_MAX_DISKS], bool verbose)
{
	const char *slash = strrchr(path, '/');
	const char *base = slash ? slash + 1 : path;
	std::string file(base);
	std::string dir(slash ? path : ".", slash ? static_cast<size_t>(slash - path) : 1);
	// For a file directly under the root, the text before the slash is empty, so the directory is
	// set to "/" by hand.
	if (slash == path)
		dir.assign(1, '/');
	// The disk letter and ".ald" follow the name the disks share.
	if (file.size() <= 5)
		return -1;
	// Five characters go: the disk letter and ".ald". "fooA.ald" gives "foo", while "A.ald" has
	// just those five and was refused above.
	std::string prefix = file.substr(0, file.size() - 5);

	struct dirent **list;
	int n = scandir(dir.c_str(), &list, nullptr, alphasort);
	if (n < 0)
		ERROR("Failed to open directory: %s", path);
	int count = 0;
	for (int i = 0; i < n; i++) {
		const char *name = list[i]->d_name;
		size_t len = strlen(name);
		// Standard output holds only what the command prints.
		if (verbose)
			sys_warning("checking %s\n", name);
		// The length test leaves room for at least one character between prefix and extension, so
		// name[len - 5] below lies past the prefix: with "foo", "fooB.ald" passes (8 > 7) and
		// "foo.ald" does not.
		if (len > prefix.size() + 4 && strcasecmp(name + len - 4, ".ald") == 0 &&
		    strncasecmp(name, prefix.c_str(), prefix.size()) == 0) {
			// Letters count in either case: 'b' becomes 'B', which is slot 1. Other characters are
			// not folded; those landing outside 0 to ALD_MAX_DISKS - 1 are ignored below.
			int c = static_cast<unsigned char>(name[len - 5]);
			if (c >= 'a' && c <= 'z')
				c -= 'a' - 'A';
			int disk = c - 'A';
			// The root directory contributes nothing here, so that the slash added next gives
			// "/name" and not "//name".
			std::string full = dir == "/" ? std::string() : dir;
			full += '/';
			full += name;
			// A pipe or a device named like a disk would never end a read.
			struct stat st;
			bool regular = stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode);
			if (disk >= 0 && disk < ALD_MAX_DISKS && !regular) {
				WARNING("Skipping %s: not a regular file", kistor_display_name(full.c_str()).c_str());
			} else if (disk >= 0 && disk < ALD_MAX_DISKS) {
				// Two names can lead to the same slot, for instance when they differ only in case.
				// The later one in alphasort order wins, and the earlier copy is released here.
				free(disks[disk]);
				disks[disk] = xstrdup(full.c_str());
				if (disk + 1 > count)
					count = disk + 1;
			}
		}
		free(list[i]);
	}
	free(list);
	return count;
}

// Opens the whole disk set the named file belongs to. On failure returns null with `*error` set.
struct archive *open_ald_archive(const char *path, int *error)
{
	// The disk the user named is refused at once when it is not a file
	// (a pipe would never end a read); other disks of the set are skipped.
	struct stat st;
	// A path that cannot be examined passes this test; the directory scan and ald_open then decide
	// the outcome.
	if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
		*error = ARCHIVE_FILE_ERROR;
		return nullptr;
	}
	// Must start as nulls: kistor_ald_disks frees what a slot holds before filling it, and the
	// loop below frees all the slots, used or not.
	char *disks[ALD_MAX_DISKS] = {};
	int count = kistor_ald_disks(path, disks, true);
	if (count < 0) {
		*error = ARCHIVE_FILE_ERROR;
		return nullptr;
	}
	struct archive *ar = ald_open(disks, count, ARCHIVE_MMAP, error);
	for (char *d : disks)
		free(d);
	return ar;
}

// Judges by the last four characters of the path alone, ignoring case; the file is not opened. The
// "flat" test has no dot, so "x.flat" and a file named plainly "flat" both match. Paths under four
// characters are compared as an empty string and come out unknown.
enum kistor_archive_type kistor_archive_type(const char *path)
{
	size_t len = strlen(path);
	const char *ext = len > 3 ? path + len - 4 : "";
	if (!strcasecmp(ext, ".ald"))
		return KISTOR_ALD;
	if (!strcasecmp(ext, ".afa"))
		return KISTOR_AFA;
	if (!strcasecmp(ext, "flat"))
		return KISTOR_FLAT;
	return KISTOR_UNKNOWN;
}

// Picks the reader by file name. ARCHIVE_MAX_ERROR is used as the mark for "type not recognized":
// kistor_main checks for it to print the usage text instead of an archive error, so it must stay
// distinct from the errors the readers give.
struct archive *open_archive(const char *path, int *error)
{
	enum kistor_archive_type type = kistor_archive_type(path);
	if (type == KISTOR_ALD)
		return open_ald_archive(path, error);
	if (type == KISTOR_AFA) {
		struct archive *ar = afa_open(path, ARCHIVE_MMAP, error);
		// The second AFA reader is tried only when the first one rejects the contents. Other
		// errors, such as a file that cannot be read, are reported as they are.
		if (!ar && *error == ARCHIVE_BAD_ARCHIVE_ERROR)
			ar = afa3_open(path, ARCHIVE_MMAP, error);
		return ar;
	}
	if (type == KISTOR_FLAT)
		return flat_open_file(path, 0, error);
	*error = ARCHIVE_MAX_ERROR;
	return nullptr;
}

// The number printed is the entry's own `no`, the same index -i looks up.
static void list_iter(struct archive_data *d, void *)
{
	char *name = sjis2utf(d->name->text, static_cast<size_t>(d->name->size));
	printf("%d: %s\n", d->no, kistor_display_name(name).c_str());
	free(name);
}

// What an entry holds, as the JSON listing names it.
static const char *entry_kind(const struct archive_data *d)
{
	// The size is tested before each comparison, so short entries are not read past their end. The
	// second form has "FLAT" at offset 8 and therefore needs 12 bytes.
	if ((d->size >= 4 && !memcmp(d->data, "FLAT", 4)) ||
	    (d->size >= 12 && !memcmp(d->data, "ELNA", 4) && !memcmp(d->data + 8, "FLAT", 4)))
		return "flat";
	switch (cg_check_format(d->data, d->size)) {
	case VNCG_QNT: return "qnt";
	case VNCG_AJP: return "ajp";
	case VNCG_PNG: return "png";
	case VNCG_PMS8:
	case VNCG_PMS16: return "pms";
	case VNCG_WEBP: return "webp";
	case VNCG_DCF: return "dcf";
	case VNCG_UNKNOWN: break;
	}
	return "data";
}

// A JSON string: quotes, backslashes and control characters escaped; the
// text is UTF-8 already.
static std::string json_string(const char *text)
{
	std::string out = "\"";
	for (const char *p = text; *p; p++) {
		// Must be unsigned: bytes of multibyte UTF-8 characters are 0x80 and up, and as negative
		// chars they would fall under the control character test below.
		unsigned char c = static_cast<unsigned char>(*p);
		if (c == '"' || c == '\\') {
			out += '\\';
			out += *p;
		} else if (c < 0x20) {
			char hex[8];
			snprintf(hex, sizeof hex, "\\u%04x", c);
			out += hex;
		} else {
			out += *p;
		}
	}
	return out + "\"";
}

// State carried from one entry to the next while the array is printed: true until an entry has
// been written, which decides the comma before each entry and the shape of the closing bracket.
struct json_listing {
	bool first;
};

// Puts the separator before an entry and not after it, so the last one needs no special case. An
// entry that fails to load is still listed, with kind "data" and a warning, which keeps the array
// complete.
static void list_json_iter(struct archive_data *d, void *user)
{
	struct json_listing *l = static_cast<struct json_listing *>(user);
	char *name = sjis2utf(d->name->text, static_cast<size_t>(d->name->size));
	// Size and kind are those of the bytes extraction writes.
	const char *kind = "data";
	if (archive_load_file(d))
		kind = entry_kind(d);
	else
		WARNING("Error loading file: %s", kistor_display_name(name).c_str());
	printf("%s\n  {\"index\": %d, \"name\": %s, \"size\": %zu, \"kind\": \"%s\"}", l->first ? "" : ",", d->no,
		json_string(name).c_str(), d->size, kind);
	l->first = false;
	free(name);
}

static void list_json(struct archive *ar)
{
	struct json_listing l = { true };
	fputs("[", stdout);
	archive_for_each(ar, list_json_iter, &l);
	// With no entries the output is "[]" on one line; otherwise the bracket closes on a line of
	// its own.
	puts(l.first ? "]" : "\n]");
}

// Carries the wanted name in and the first matching index out; `found` stays -1 until there is a
// match.
struct name_search {
	std::string want;  // with "/" separators
	int found;
};

static void name_search_iter(struct archive_data *d, void *user)
{
	struct name_search *search = static_cast<struct name_search *>(user);
	// The callback has no way to stop the walk, so after a match the remaining entries are skipped
	// here. This also makes the first match win.
	if (search->found >= 0)
		return;
	char *name = sjis2utf(d->name->text, static_cast<size_t>(d->name->size));
	if (kistor_entry_path(name) == search->want)
		search->found = d->no;
	free(name);
}

// The entry named `name` (UTF-8). Failing an exact match, "/" and "\\" are
// taken as the same separator, in the name given and in the names stored.
static struct archive_data *get_by_utf8_name(struct archive *ar, const char *name)
{
	char *sjis = utf2sjis(name, 0);
	struct archive_data *d = archive_get_by_name(ar, sjis);
	free(sjis);
	// The slow search over all names is worth doing only if the name given holds a separator and
	// the archive's reader supports lookup by name.
	if (d || !ar->ops->get_by_name || !strpbrk(name, "/\\"))
		return d;
	struct name_search search = { kistor_entry_path(name), -1 };
	archive_for_each(ar, name_search_iter, &search);
	return search.found >= 0 ? archive_get(ar, search.found) : nullptr;
}

// Options without a short form start at 256, above any character code, so that getopt_long's
// return value cannot be mistaken for a letter such as 'h'.
enum {
	LOPT_IMAGE_FORMAT = 256,
	LOPT_IMAGES_ONLY,
	LOPT_RAW,
	LOPT_WEBP_EFFORT,
	LOPT_AFA_VERSION,
	LOPT_VERSION,
	LOPT_JSON,
	LOPT_MAX_MEMORY,
};

// Accepts a whole decimal number that fits an int and ends the run on anything else. Negative
// values pass; the extract step in kistor_main takes any index below 0 as not given.
static int parse_index(const char *text)
{
	char *end;
	// strtol sets errno on overflow but does not clear it on success, so a value left from earlier
	// would look like a failure.
	errno = 0;
	long v = strtol(text, &end, 10);
	if (end == text || *end || errno || v < INT32_MIN || v > INT32_MAX)
		ERROR("Invalid file index: \"%s\"", text);
	return static_cast<int>(v);
}

static int parse_jobs(const char *text)
{
	char *end;
	errno = 0;
	long v = strtol(text, &end, 10);
	// The first character must be a digit because strtol also accepts leading spaces and a sign: "
	// 4" and "+4" are refused here.
	if (end == text || *end || errno || v < 1 || v > INT32_MAX || !(*text >= '0' && *text <= '9'))
		ERROR("Invalid number of jobs: \"%s\" (expected a positive whole number)", text);
	return static_cast<int>(v);
}

// A size in bytes: a whole number, or one followed by K, M or G (powers of
// 1024).
static size_t parse_memory_size(const char *text)
{
	char *end;
	errno = 0;
	// strtoull stops at the first character that is no digit, which is then taken as the unit.
	// "512M" gives 512 and a shift of 20, or 536870912 bytes.
	unsigned long long v = strtoull(text, &end, 10);
	int shift = 0;
	switch (*end) {
	case 'K': case 'k': shift = 10; end++; break;
	case 'M': case 'm': shift = 20; end++; break;
	case 'G': case 'g': shift = 30; end++; break;
	default: break;
	}
	// Anything left after the unit is refused, as in "2KB" or "1.5G". The digit test also keeps
	// out "-1", which strtoull would wrap to a huge number. Comparing with SIZE_MAX >> shift makes
	// sure the shift loses no bits. Zero is refused because a max_memory of 0 tells the pipeline
	// to use its default.
	if (!(*text >= '0' && *text <= '9') || *end || errno || v == 0 || v > (SIZE_MAX >> shift))
		ERROR("Invalid memory size: \"%s\" (expected a positive number of bytes, or of K, M or G)", text);
	return static_cast<size_t>(v) << shift;
}

// Parses the options, checks that they name exactly one command, then either hands an edit to the
// create, add or delete step or opens the archive to extract or list it. Returns 0 on success and
// 2 when a full extraction left entries out; other failures end the run through ERROR.
int kistor_main(int argc, char *argv[])
{
	bool extract = false, create = false, add = false, del = false, list = false, json = false;
	int index = -1;
	const char *name = nullptr;
	const char *output = nullptr;
	const char *create_dir = nullptr;
	const char *add_file = nullptr;

	static const struct option long_options[] = {
		{ "help",         no_argument,       0, 'h' },
		{ "extract",      no_argument,       0, 'x' },
		{ "create",       required_argument, 0, 'c' },
		{ "add",          required_argument, 0, 'a' },
		{ "delete",       no_argument,       0, 'd' },
		{ "list",         no_argument,       0, 'l' },
		{ "output",       required_argument, 0, 'o' },
		{ "index",        required_argument, 0, 'i' },
		{ "name",         required_argument, 0, 'n' },
		{ "force",        no_argument,       0, 'f' },
		{ "image-format", required_argument, 0, LOPT_IMAGE_FORMAT },
		{ "images-only",  no_argument,       0, LOPT_IMAGES_ONLY },
		{ "raw",          no_argument,       0, LOPT_RAW },
		{ "jobs",         required_argument, 0, 'j' },
		{ "webp-effort",  required_argument, 0, LOPT_WEBP_EFFORT },
		{ "afa-version",  required_argument, 0, LOPT_AFA_VERSION },
		{ "json",         no_argument,       0, LOPT_JSON },
		{ "quiet",        no_argument,       0, 'q' },
		{ "max-memory",   required_argument, 0, LOPT_MAX_MEMORY },
		{ "version",      no_argument,       0, LOPT_VERSION },
		{ 0, 0, 0, 0 },
	};
	for (;;) {
		int c = getopt_long(argc, argv, "hxc:a:dlo:i:n:fj:q", long_options, nullptr);
		if (c == -1)
			break;
		switch (c) {
		case 'h':
			usage();
			sys_exit(0);
		case LOPT_VERSION:
			print_version();
			sys_exit(0);
		case 'x': extract = true; break;
		case 'c': create = true; create_dir = optarg; break;
		case 'a': add = true; add_file = optarg; break;
		case 'd': del = true; break;
		case 'l': list = true; break;
		case 'o': output = optarg; break;
		case 'i': index = parse_index(optarg); break;
		case 'n': name = optarg; break;
		case 'f': kistor_settings.force = true; break;
		case 'j': kistor_settings.jobs = parse_jobs(optarg); break;
		case 'q': kistor_settings.quiet = true; break;
		case LOPT_JSON: json = true; break;
		case LOPT_IMAGE_FORMAT:
			if (!strcasecmp(optarg, "png"))
				kistor_settings.imgenc = IMGENC_PNG;
			else if (!strcasecmp(optarg, "webp"))
				kistor_settings.imgenc = IMGENC_WEBP;
			else
				ERROR("Unrecognized image format: \"%s\"", optarg);
			break;
		case LOPT_IMAGES_ONLY: kistor_settings.images_only = true; break;
		case LOPT_RAW: kistor_settings.raw = true; break;
		case LOPT_WEBP_EFFORT:
			// Exactly one digit is allowed, so "10" is refused by its second character. An empty
			// argument already fails the first test, and the second character is then not read.
			if (!(optarg[0] >= '0' && optarg[0] <= '6') || optarg[1])
				ERROR("Invalid WebP effort: \"%s\" (expected 0 to 6)", optarg);
			kistor_settings.webp_effort = optarg[0] - '0';
			break;
		case LOPT_AFA_VERSION:
			if (!strcmp(optarg, "1") || !strcmp(optarg, "2"))
				kistor_settings.afa_version = optarg[0] - '0';
			else
				ERROR("Unsupported AFA version: \"%s\" (1 or 2 can be written)", optarg);
			break;
		case LOPT_MAX_MEMORY: kistor_settings.max_memory = parse_memory_size(optarg); break;
		default:
			ERROR("Unrecognized command line argument");
		}
	}
	// getopt_long leaves optind at the first argument that is no option; what remains must be the
	// archive path alone.
	argc -= optind;
	argv += optind;
	if (argc != 1) {
		usage();
		ERROR("Wrong number of arguments");
	}
	const char *path = argv[0];

	// Each flag counts as 0 or 1, so repeating one command is accepted while two different ones
	// add up to 2.
	int commands = extract + create + add + del + list;
	if (commands > 1)
		ERROR("Multiple commands given in single command line");
	if (commands == 0)
		ERROR("No command given");
	if (json && !list)
		ERROR("--json lists entries: it goes with -l");
	// Editing commands take the path itself and not an open archive, as the file may not exist yet
	// with -c. Only the type told by its name is checked here.
	if (create || add || del) {
		if (kistor_archive_type(path) == KISTOR_UNKNOWN) {
			usage();
			ERROR("Couldn't determine archive type for '%s'", path);
		}
		struct kistor_edit edit = { path, output, name, index };
		if (create)
			kistor_create(create_dir, &edit);
		else if (add)
			kistor_add(add_file, &edit);
		else
			kistor_delete(&edit);
		// Output is buffered, so a write error such as a full disk may show only now. Without this
		// check the run would report success.
		if (fflush(stdout) != 0)
			ERROR("fwrite failed: %s", strerror(errno));
		return 0;
	}

	int error;
	struct archive *ar = open_archive(path, &error);
	if (!ar && error == ARCHIVE_MAX_ERROR) {
		usage();
		ERROR("Couldn't determine archive type for '%s'", path);
	}
	if (!ar)
		ERROR("Opening archive: %s", archive_strerror(error));

	int not_extracted = 0;
	if (extract) {
		// When both an index and a name are given, the index decides and the name is not looked
		// at.
		if (index >= 0 || name) {
			struct archive_data *d;
			if (index >= 0) {
				d = archive_get(ar, index);
				if (!d)
					ERROR("No file with index %d", index);
			} else {
				d = get_by_utf8_name(ar, name);
				if (!d) {
					char *sjis = utf2sjis(name, 0);
					ERROR("No file with name \"%s\"", sjis);
				}
			}
			kistor_extract_one(d, output);
			archive_free_data(d);
		} else {
			// A missing or empty output becomes ".", so back() below has a character to look at.
			// "out" ends up as "out/", and "out/" is left alone.
			std::string prefix = output && *output ? output : ".";
			if (prefix.back() != '/')
				prefix += '/';
			not_extracted = kistor_extract_all(ar, prefix);
		}
	} else if (list && json) {
		list_json(ar);
	} else if (list) {
		archive_for_each(ar, list_iter, nullptr);
	}
	archive_free(ar);
	// Listings go through stdout's buffer, so they count as delivered only once this flush
	// succeeds.
	if (fflush(stdout) != 0)
		ERROR("fwrite failed: %s", strerror(errno));
	// Set only by a full extraction. Status 2 lets a calling script tell a partial result from a
	// complete one.
	if (not_extracted) {
		WARNING("%d entries were not extracted", not_extracted);
		return 2;
	}
	return 0;
}
