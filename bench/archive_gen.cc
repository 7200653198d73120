// Workloads for the kistor benchmarks: a large AFA of plain files with the same files as a tree,
// an AFA of QNT images, and the in-process decode-and-PNG baseline for those images.
//
//   archive_gen raw DIR [COUNT [SIZE]]   DIR/tree/dNN/fNNNNN.dat and DIR/raw.afa holding them
//   archive_gen qnt DIR [COUNT [W H]]    DIR/images.afa of COUNT QNT images
//   archive_gen baseline [COUNT [W H]]   decodes and PNG-encodes the same images in memory;
//                                        prints the seconds that took
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>
#include <zlib.h>

#include "bench_images.h"
#include "support/cg/cg_encoders.h"
#include "tessel/cg.h"

// Builds repeatable inputs and times one in-memory baseline. gen_raw and gen_qnt work out the
// names and sizes first, hand them to afa_stream, which writes the header and index at once, and
// then stream the contents in the same order. baseline takes its images from qnt_images, as
// gen_qnt does, and cycles through them the same way, so its time covers the same pictures that
// the archive holds. Errors end the program through die with status 2.
[[noreturn]] static void die(const std::string &msg)
{
	fprintf(stderr, "archive_gen: %s\n", msg.c_str());
	exit(2);
}

// Appends the lowest byte first, whatever the machine's byte order: 28 becomes 1C 00 00 00.
static void put32(std::string &s, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		s.push_back(static_cast<char>(v >> (8 * i)));
}

// Writes an indexed AFA (version 2) entry by entry, so that the archive
// never has to be held in memory: sizes are known before the data.
struct afa_stream {
	// Open from construction until close(); there is no destructor to close it.
	FILE *f;
	// After construction the caller must write exactly sizes[i] bytes for each name, in order, and
	// then call close(). The index is already on disk and is not corrected afterwards.
	afa_stream(const std::string &path, const std::vector<std::string> &names, const std::vector<size_t> &sizes)
	{
		std::string table;
		// Offsets count from the "DATA" tag, so the first file starts after the tag and its 4-byte
		// length.
		uint64_t off = 8;
		for (size_t i = 0; i < names.size(); i++) {
			// Pads the name to a multiple of 4 with at least one zero byte: 14 characters take 16
			// bytes, 12 also take 16.
			uint32_t stored = static_cast<uint32_t>(names[i].size() + 4) & ~3u;
			put32(table, static_cast<uint32_t>(names[i].size()));
			put32(table, stored);
			table += names[i];
			table.append(stored - names[i].size(), '\0');
			put32(table, 0);
			put32(table, 0);
			// Offsets are 32 bits wide, so the data block has to stay under 4 GiB. The default raw
			// workload is 10000 * 51200 = 512000000 bytes.
			put32(table, static_cast<uint32_t>(off));
			put32(table, static_cast<uint32_t>(sizes[i]));
			off += sizes[i];
		}
		uLongf clen = compressBound(static_cast<uLong>(table.size()));
		std::string packed(clen, '\0');
		compress2(reinterpret_cast<Bytef *>(packed.data()), &clen,
			reinterpret_cast<const Bytef *>(table.data()), static_cast<uLong>(table.size()), 6);
		// compress2 has replaced the bound in clen with the real length.
		packed.resize(clen);
		std::string h = "AFAH";
		put32(h, 28);
		h += "VarnArch";
		put32(h, 2);
		put32(h, 0);
		// Position of the "DATA" tag: 28 bytes of first block, 16 bytes of INFO fields and the
		// packed index.
		put32(h, static_cast<uint32_t>(44 + packed.size()));
		h += "INFO";
		put32(h, static_cast<uint32_t>(packed.size() + 16));
		put32(h, static_cast<uint32_t>(table.size()));
		put32(h, static_cast<uint32_t>(names.size()));
		h += packed;
		h += "DATA";
		// By now this is 8 plus the sum of the sizes, the length of the whole data block with its
		// own header.
		put32(h, static_cast<uint32_t>(off));
		f = fopen(path.c_str(), "wb");
		if (!f)
			die("cannot write " + path);
		write(h.data(), h.size());
	}
	void write(const void *p, size_t n)
	{
		// An empty entry is skipped because fwrite returns 0 for zero bytes, which would look like
		// a failure.
		if (n && fwrite(p, n, 1, f) != 1)
			die("write failed");
	}
	void close()
	{
		// Buffered data may reach the disk only here, so a full disk can show up at this point.
		if (fclose(f) != 0)
			die("write failed");
	}
};

// The state must not be 0, since shifts and XORs would leave it at 0 for good.
static uint64_t next_random(uint64_t &state)
{
	state ^= state << 13;
	state ^= state >> 7;
	state ^= state << 17;
	return state;
}

static void gen_raw(const std::string &dir, int count, size_t size)
{
	std::vector<std::string> names;
	std::vector<size_t> sizes;
	for (int i = 0; i < count; i++) {
		char name[32];
		// Files are spread over 100 directories by their last two digits: number 123 becomes
		// d23/f00123.dat.
		snprintf(name, sizeof name, "d%02d/f%05d.dat", i % 100, i);
		names.push_back(name);
		sizes.push_back(size);
	}
	mkdir((dir + "/tree").c_str(), 0777);
	// With fewer than 100 files, only the directories that will be used are made.
	for (int d = 0; d < 100 && d < count; d++) {
		char sub[32];
		snprintf(sub, sizeof sub, "/tree/d%02d", d);
		mkdir((dir + sub).c_str(), 0777);
	}
	afa_stream afa(dir + "/raw.afa", names, sizes);
	std::string data(size, '\0');
	for (int i = 0; i < count; i++) {
		// Counting from 1 keeps the first seed from being 0, and each file gets a seed of its own.
		uint64_t state = 0x9E3779B97F4A7C15ull * (i + 1);
		// Fills whole groups of 8 bytes; a remainder stays zero, so with a size of 20 the last 4
		// bytes are 0.
		for (size_t k = 0; k + 8 <= size; k += 8) {
			uint64_t v = next_random(state);
			for (int b = 0; b < 8; b++)
				data[k + b] = static_cast<char>(v >> (8 * b));
		}
		// The archive and the tree receive the same buffer, so their contents match byte for byte.
		afa.write(data.data(), data.size());
		std::string path = dir + "/tree/" + names[i];
		FILE *f = fopen(path.c_str(), "wb");
		if (!f || fwrite(data.data(), data.size(), 1, f) != 1 || fclose(f) != 0)
			die("cannot write " + path);
	}
	afa.close();
}

// Encodes one image per variant; callers repeat these to reach their count, which keeps generation
// short.
static std::vector<std::vector<uint8_t>> qnt_images(int w, int h)
{
	std::vector<std::vector<uint8_t>> out;
	for (int v = 0; v < BENCH_ARTWORK_VARIANTS; v++) {
		std::vector<uint8_t> px = bench_artwork(v, w, h);
		out.push_back(cgenc_qnt(px.data(), w, h));
	}
	return out;
}

static void gen_qnt(const std::string &dir, int count, int w, int h)
{
	std::vector<std::vector<uint8_t>> images = qnt_images(w, h);
	std::vector<std::string> names;
	std::vector<size_t> sizes;
	for (int i = 0; i < count; i++) {
		char name[32];
		snprintf(name, sizeof name, "cg/cg%05d.qnt", i);
		names.push_back(name);
		// The size must come from the same variant that the writing loop below picks for this
		// index.
		sizes.push_back(images[i % BENCH_ARTWORK_VARIANTS].size());
	}
	afa_stream afa(dir + "/images.afa", names, sizes);
	for (int i = 0; i < count; i++)
		afa.write(images[i % BENCH_ARTWORK_VARIANTS].data(), images[i % BENCH_ARTWORK_VARIANTS].size());
	afa.close();
}

static void baseline(int count, int w, int h)
{
	std::vector<std::vector<uint8_t>> images = qnt_images(w, h);
	// Started after the images are encoded, so their preparation is not counted.
	auto start = std::chrono::steady_clock::now();
	for (int i = 0; i < count; i++) {
		const std::vector<uint8_t> &q = images[i % BENCH_ARTWORK_VARIANTS];
		struct cg *cg = cg_load_data(q.data(), q.size());
		if (!cg)
			die("decoding failed");
		size_t size;
		uint8_t *png = cg_encode_png_fast(cg, &size);
		if (!png)
			die("PNG encoding failed");
		free(png);
		cg_free(cg);
	}
	std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
	printf("%.6f\n", took.count());
}

int main(int argc, char *argv[])
{
	if (argc < 2)
		die("usage: archive_gen raw|qnt DIR [...] | baseline [...]");
	std::string what = argv[1];
	// A missing argument takes the default, while text that is not a number becomes 0.
	auto arg = [&](int i, long def) { return argc > i ? strtol(argv[i], nullptr, 10) : def; };
	if (what == "raw" && argc >= 3)
		gen_raw(argv[2], static_cast<int>(arg(3, 10000)), static_cast<size_t>(arg(4, 50 * 1024)));
	else if (what == "qnt" && argc >= 3)
		gen_qnt(argv[2], static_cast<int>(arg(3, 2000)), static_cast<int>(arg(4, 1024)), static_cast<int>(arg(5, 768)));
	else if (what == "baseline")
		baseline(static_cast<int>(arg(2, 2000)), static_cast<int>(arg(3, 1024)), static_cast<int>(arg(4, 768)));
	else
		die("unknown workload " + what);
	return 0;
}
