// Workloads and baselines for the AIN container benchmark: a deterministic
// plain section stream in both wrappings, zlib's own inflation of it with the
// output written, and the keystream cipher timed in memory.
//
//   bench_ain_container_gen generate DIR [MiB]    plain.bin, compressed.ain, enciphered.ain
//   bench_ain_container_gen uncompress FILE OUT [N]  best of N: inflate the "AI2" stream, write OUT
//   bench_ain_container_gen decipher FILE [N]     best of N: ain_decrypt over FILE's bytes
//
// Timings are printed as "seconds <s>" and "ns_per_byte <x>".
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>
#include <zlib.h>

#include "tessel/ain.h"
#include "tessel/buffer.h"

namespace {

[[noreturn]] void die(const std::string &msg)
{
	fprintf(stderr, "bench_ain_container_gen: %s\n", msg.c_str());
	exit(2);
}

std::vector<uint8_t> read_file(const std::string &path)
{
	FILE *f = fopen(path.c_str(), "rb");
	if (!f)
		die("cannot open " + path);
	fseek(f, 0, SEEK_END);
	long n = ftell(f);
	fseek(f, 0, SEEK_SET);
	std::vector<uint8_t> data(static_cast<size_t>(n));
	if (n > 0 && fread(data.data(), data.size(), 1, f) != 1)
		die("cannot read " + path);
	fclose(f);
	return data;
}

void write_file(const std::string &path, const uint8_t *data, size_t n)
{
	FILE *f = fopen(path.c_str(), "wb");
	if (!f || (n && fwrite(data, n, 1, f) != 1) || fclose(f) != 0)
		die("cannot write " + path);
}

double now()
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// xorshift64*: the same stream on every machine.
struct rng {
	uint64_t s = 0x9E3779B97F4A7C15ull;
	uint32_t next()
	{
		s ^= s >> 12;
		s ^= s << 25;
		s ^= s >> 27;
		return static_cast<uint32_t>((s * 0x2545F4914F6CDD1Dull) >> 32);
	}
	uint32_t below(uint32_t n) { return next() % n; }
};

void put32(std::vector<uint8_t> &b, uint32_t v)
{
	uint8_t p[4];
	le_put32(p, v);
	b.insert(b.end(), p, p + 4);
}

// A plain section stream of about `size` bytes that compresses like a
// script file: a code section built from recurring instruction sequences
// (a few frequent opcodes, small arguments, some of them varied), then a
// string section of texts made from a fixed vocabulary of CP932 words.
std::vector<uint8_t> make_plain(size_t size)
{
	struct op {
		uint16_t code;
		int nargs;
		int weight;
	};
	static const op ops[] = {
		{ 0x00, 1, 30 }, { 0x01, 0, 8 }, { 0x02, 0, 6 }, { 0x03, 0, 6 }, { 0x08, 0, 10 },
		{ 0x0A, 0, 4 }, { 0x10, 1, 5 }, { 0x11, 1, 5 }, { 0x16, 0, 4 }, { 0x2E, 0, 3 },
		{ 0x30, 1, 6 }, { 0x31, 1, 3 }, { 0x3F, 2, 4 }, { 0x50, 1, 4 }, { 0x61, 1, 3 },
		{ 0x63, 3, 2 }, { 0x66, 1, 3 }, { 0x70, 2, 2 }, { 0x7D, 1, 2 }, { 0xA0, 1, 1 },
	};
	int total = 0;
	for (const op &o : ops)
		total += o.weight;
	rng r;

	// Recurring sequences of 3 to 12 instructions; each argument slot is
	// either fixed or varied at every use.
	struct slot {
		uint32_t value;
		bool varies;
	};
	struct snippet {
		std::vector<uint8_t> bytes;
		std::vector<std::pair<size_t, slot>> args;
	};
	std::vector<snippet> snippets(512);
	for (snippet &sn : snippets) {
		int n = 3 + static_cast<int>(r.below(10));
		for (int k = 0; k < n; k++) {
			int pick = static_cast<int>(r.below(static_cast<uint32_t>(total)));
			const op *o = ops;
			while (pick >= o->weight)
				pick -= o->weight, o++;
			sn.bytes.push_back(static_cast<uint8_t>(o->code));
			sn.bytes.push_back(static_cast<uint8_t>(o->code >> 8));
			for (int i = 0; i < o->nargs; i++) {
				sn.args.push_back({ sn.bytes.size(), { r.below(32) ? r.below(400) : r.next(), r.below(4) == 0 } });
				put32(sn.bytes, 0);
			}
		}
	}

	std::vector<uint8_t> b;
	b.reserve(size + 64);
	b.insert(b.end(), { 'V', 'E', 'R', 'S' });
	put32(b, 4);
	b.insert(b.end(), { 'C', 'O', 'D', 'E' });
	size_t code_size_at = b.size();
	put32(b, 0);
	size_t code_end = size / 10 * 8;
	while (b.size() < code_end) {
		// Low-numbered sequences are the common ones.
		const snippet &sn = snippets[r.below(1 + r.below(static_cast<uint32_t>(snippets.size())))];
		size_t at = b.size();
		b.insert(b.end(), sn.bytes.begin(), sn.bytes.end());
		for (const auto &[offset, a] : sn.args)
			le_put32(b.data() + at + offset, a.varies ? r.below(2000) : a.value);
	}
	le_put32(b.data() + code_size_at, static_cast<uint32_t>(b.size() - code_size_at - 4));

	std::vector<std::string> words(3000);
	for (std::string &w : words) {
		size_t n = 1 + r.below(4);
		for (size_t i = 0; i < n; i++) {
			w.push_back(static_cast<char>(0x82));
			w.push_back(static_cast<char>(0x9F + r.below(83)));
		}
	}
	b.insert(b.end(), { 'S', 'T', 'R', '0' });
	size_t count_at = b.size();
	put32(b, 0);
	uint32_t strings = 0;
	while (b.size() + 64 < size) {
		size_t n = 1 + r.below(8);
		for (size_t i = 0; i < n; i++) {
			const std::string &w = words[r.below(1 + r.below(static_cast<uint32_t>(words.size())))];
			b.insert(b.end(), w.begin(), w.end());
		}
		b.push_back(0);
		strings++;
	}
	while (b.size() + 8 < size)
		b.push_back(0);
	le_put32(b.data() + count_at, strings);
	b.insert(b.end(), { 'O', 'J', 'M', 'P' });
	put32(b, 0xFFFFFFFF);
	return b;
}

int generate(const std::string &dir, size_t mib)
{
	std::vector<uint8_t> plain = make_plain(mib << 20);
	write_file(dir + "/plain.bin", plain.data(), plain.size());

	// The "AI2" container as the writer makes it: zlib at level 1.
	uLongf zlen = compressBound(plain.size());
	std::vector<uint8_t> file(16 + zlen);
	if (compress2(file.data() + 16, &zlen, plain.data(), plain.size(), 1) != Z_OK)
		die("compress2 failed");
	memcpy(file.data(), "AI2\0\0\0\0\0", 8);
	le_put32(file.data() + 8, static_cast<uint32_t>(plain.size()));
	le_put32(file.data() + 12, static_cast<uint32_t>(zlen));
	write_file(dir + "/compressed.ain", file.data(), 16 + zlen);

	ain_decrypt(plain.data(), plain.size());
	write_file(dir + "/enciphered.ain", plain.data(), plain.size());
	printf("plain %zu\ncompressed %lu\n", plain.size(), static_cast<unsigned long>(16 + zlen));
	return 0;
}

// zlib's one-shot inflation of the stream and one write of its output: the
// least that any reader of the compressed file must do.
int time_uncompress(const std::string &path, const std::string &out, int repeat)
{
	std::vector<uint8_t> file = read_file(path);
	if (file.size() < 16 || memcmp(file.data(), "AI2\0", 4))
		die(path + " is not an AI2 file");
	uint32_t plain_size = le_get32(file.data() + 8), stream_size = le_get32(file.data() + 12);
	double best = 1e30;
	for (int i = 0; i < repeat; i++) {
		remove(out.c_str());
		double t0 = now();
		uint8_t *plain = static_cast<uint8_t *>(malloc(plain_size));
		uLongf len = plain_size;
		if (!plain || uncompress(plain, &len, file.data() + 16, stream_size) != Z_OK)
			die("uncompress failed");
		write_file(out, plain, len);
		free(plain);
		best = std::min(best, now() - t0);
	}
	printf("seconds %.6f\n", best);
	return 0;
}

int time_decipher(const std::string &path, int repeat)
{
	std::vector<uint8_t> data = read_file(path);
	// Touch every page once so that the timing sees only the cipher.
	ain_decrypt(data.data(), data.size());
	double best = 1e30;
	for (int i = 0; i < repeat; i++) {
		double t0 = now();
		ain_decrypt(data.data(), data.size());
		best = std::min(best, now() - t0);
	}
	printf("seconds %.6f\nns_per_byte %.4f\n", best, best * 1e9 / static_cast<double>(data.size()));
	return 0;
}

} // namespace

int main(int argc, char *argv[])
{
	std::string cmd = argc > 1 ? argv[1] : "";
	if (cmd == "generate" && argc >= 3)
		return generate(argv[2], argc > 3 ? strtoul(argv[3], nullptr, 10) : 256);
	if (cmd == "uncompress" && argc >= 4)
		return time_uncompress(argv[2], argv[3], argc > 4 ? atoi(argv[4]) : 3);
	if (cmd == "decipher" && argc >= 3)
		return time_decipher(argv[2], argc > 3 ? atoi(argv[3]) : 3);
	die("usage: generate DIR [MiB] | uncompress FILE OUT [N] | decipher FILE [N]");
}
