// kistor's parallel extraction in process: per-thread message capture, and fatal errors that unwind through the pipeline.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "archive_test_util.h"
#include "kistor.h"
#include "support/cg/cg_encoders.h"
#include "support/fatal.h"
#include "tessel/system.h"

namespace {

struct captured {
	std::vector<std::pair<bool, std::string>> pieces;
	std::string fatal;
	bool fatal_throws = true;
};

struct capture_end {};

void capture_write(void *user, bool to_stderr, const char *text, size_t len)
{
	// Copies len bytes, so a piece does not depend on a terminating NUL.
	static_cast<captured *>(user)->pieces.push_back({ to_stderr, std::string(text, len) });
}

void capture_fatal(void *user, const char *text)
{
	captured *c = static_cast<captured *>(user);
	// Stored before the throw, which leaves the hook at once.
	c->fatal = text;
	if (c->fatal_throws)
		throw capture_end();
}

TEST(kistor_jobs, capture_takes_one_threads_messages)
{
	captured got;
	struct sys_capture capture = { capture_write, capture_fatal, &got };
	// A null result shows that no earlier capture was still installed on this thread.
	ASSERT_EQ(sys_set_capture(&capture), nullptr);
	stderr_capture err;
	WARNING("first %d", 1);
	sys_message("progress\n");
	// Another thread prints as usual.
	std::thread([] {
		EXPECT_EQ(sys_current_capture(), nullptr);
		WARNING("elsewhere");
	}).join();
	bool ended = false;
	try {
		ERROR("broken %s", "here");
	} catch (const capture_end &) {
		ended = true;
	}
	// Installing returns the capture being replaced. It is taken off here because capture and got
	// are locals.
	EXPECT_EQ(sys_set_capture(nullptr), &capture);
	EXPECT_TRUE(ended);
	ASSERT_EQ(got.pieces.size(), 2u);
	EXPECT_TRUE(got.pieces[0].first);
	EXPECT_NE(got.pieces[0].second.find("*WARNING*("), std::string::npos);
	EXPECT_NE(got.pieces[0].second.find("): first 1\n"), std::string::npos);
	EXPECT_EQ(got.pieces[1], std::make_pair(false, std::string("progress\n")));
	EXPECT_NE(got.fatal.find("): broken here\n"), std::string::npos);
	std::string printed = err.text();
	EXPECT_NE(printed.find("elsewhere"), std::string::npos);
	EXPECT_EQ(printed.find("first"), std::string::npos);
	EXPECT_EQ(printed.find("broken"), std::string::npos);
}

// A fatal hook that returns lets the error end the run as without a capture.
TEST(kistor_jobs, capture_fatal_hook_may_return)
{
	captured got;
	got.fatal_throws = false;
	struct sys_capture capture = { capture_write, capture_fatal, &got };
	sys_set_capture(&capture);
	stderr_capture err;
	EXPECT_FATAL(ERROR("no way on"), "no way on");
	sys_set_capture(nullptr);
	EXPECT_NE(got.fatal.find("no way on"), std::string::npos);
	EXPECT_NE(err.text().find("no way on"), std::string::npos);
}

std::string qnt_image(int w, int h)
{
	std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
	// The i / 97 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, byte 256 is
	// 2.
	for (size_t i = 0; i < px.size(); i++)
		px[i] = static_cast<uint8_t>(i * 7 + i / 97);
	std::vector<uint8_t> q = cgenc_qnt(px.data(), w, h);
	return std::string(q.begin(), q.end());
}

// An AJP whose JPEG offset lies outside it: decoding it is fatal.
std::string fatal_ajp()
{
	std::string s("AJP\0", 4);
	s.append(8, '\0');
	// The offset 0xFFFF is far past the end of this image of a few dozen bytes.
	for (uint32_t v : { 8u, 8u, 0xFFFFu, 4u, 0u, 0u })
		arb_put32(s, v);
	return s;
}

std::string read_all(const std::string &path)
{
	size_t len = 0;
	char *data = file_read(path.c_str(), &len);
	if (!data)
		return "<missing>";
	std::string s(data, len);
	free(data);
	return s;
}

// The text with every occurrence of `dir` taken out.
std::string without(std::string text, const std::string &dir)
{
	for (size_t at; (at = text.find(dir)) != std::string::npos;)
		text.erase(at, dir.size());
	return text;
}

bool exists(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0;
}

struct extraction {
	std::string out, err, fatal;
};

// Extracts in process with the throwing exit handler, as tests and fuzzers
// run the library: a fatal error must unwind through the pipeline, stop its
// threads and leave no capture behind.
extraction extract(const std::string &archive, const std::string &prefix, int jobs)
{
	int error;
	struct archive *ar = afa_open_mem(arb_bytes(archive), archive.size(), &error);
	EXPECT_NE(ar, nullptr);
	extraction got;
	if (!ar)
		return got;
	kistor_settings.jobs = jobs;
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	{
		// The guard ends with this block, so the throwing handler covers the extraction alone.
		fatal_guard guard;
		try {
			kistor_extract_all(ar, prefix);
		} catch (const fatal_error &e) {
			got.fatal = e.what();
		}
	}
	// Text still in the stdio buffer has to reach the capture before it is read back.
	fflush(stdout);
	got.out = testing::internal::GetCapturedStdout();
	got.err = testing::internal::GetCapturedStderr();
	kistor_settings.jobs = 0;
	EXPECT_EQ(sys_current_capture(), nullptr);
	archive_free(ar);
	return got;
}

TEST(kistor_jobs, fatal_error_in_a_worker_unwinds_in_entry_order)
{
	std::vector<afa_build_file> files;
	for (int i = 0; i < 6; i++)
		files.push_back({ "a" + std::to_string(i) + ".qnt", qnt_image(90 + i, 60) });
	files.push_back({ "note.txt", "text" });
	files.push_back({ "x.ajp", fatal_ajp() });
	for (int i = 0; i < 20; i++)
		files.push_back({ "b" + std::to_string(i) + ".qnt", qnt_image(90, 60 + i) });
	std::string archive = afa_build(files);

	// Separate directories, so that files from the single run cannot satisfy the checks on the
	// parallel one.
	scratch_dir one, four;
	extraction single = extract(archive, one.path + "/", 1);
	extraction parallel = extract(archive, four.path + "/", 4);
	EXPECT_NE(single.fatal.find("AJP JPEG offset invalid"), std::string::npos) << single.fatal;
	EXPECT_EQ(parallel.fatal, single.fatal);
	EXPECT_EQ(parallel.err, single.err);
	// The paths differ by the directory only.
	std::string expected;
	// Output lists the entries before x.ajp, in archive order, although four workers may finish
	// them in another order.
	for (int i = 0; i < 6; i++)
		expected += four.path + "/a" + std::to_string(i) + ".qnt.png\n";
	expected += four.path + "/note.txt\n";
	EXPECT_EQ(parallel.out, expected);
	EXPECT_TRUE(exists(four.path + "/a5.qnt.png"));
	// The b images follow x.ajp in the archive, so none may be on disk even if a worker had
	// already begun one.
	EXPECT_FALSE(exists(four.path + "/b0.qnt.png"));
	EXPECT_FALSE(exists(four.path + "/b19.qnt.png"));
}

// The memory budget only holds back the handing over of images: whatever
// its size (smaller than every image, a few images, the default), the
// files, lines and warnings are those of one thread, and a fatal error in
// a worker still ends the run in entry order.
TEST(kistor_jobs, memory_budget_keeps_the_output_of_one_thread)
{
	std::vector<afa_build_file> files;
	for (int i = 0; i < 12; i++)
		files.push_back({ "m" + std::to_string(i) + ".qnt", qnt_image(40 + 37 * (i % 5), 30 + 11 * i) });
	files.push_back({ "bad.qnt", "QNT" });
	files.push_back({ "note.txt", "text" });
	std::string archive = afa_build(files);
	std::vector<afa_build_file> fatal_files = files;
	fatal_files.insert(fatal_files.begin() + 5, { "x.ajp", fatal_ajp() });
	std::string fatal_archive = afa_build(fatal_files);

	scratch_dir one_dir, one_fatal_dir;
	extraction one = extract(archive, one_dir.path + "/", 1);
	extraction one_fatal = extract(fatal_archive, one_fatal_dir.path + "/", 1);
	const size_t image = kistor_conversion_memory(reinterpret_cast<const uint8_t *>(files[0].data.data()),
		files[0].data.size());
	ASSERT_GT(image, 0u);
	for (size_t budget : { size_t(1), 3 * image, size_t(0) }) {
		SCOPED_TRACE(budget);
		kistor_settings.max_memory = budget;
		scratch_dir four_dir, four_fatal_dir;
		extraction four = extract(archive, four_dir.path + "/", 4);
		extraction four_fatal = extract(fatal_archive, four_fatal_dir.path + "/", 4);
		kistor_settings.max_memory = 0;
		EXPECT_EQ(four.err, one.err);
		EXPECT_EQ(four.fatal, "");
		EXPECT_EQ(four_fatal.fatal, one_fatal.fatal);
		EXPECT_EQ(four_fatal.err, one_fatal.err);
		for (const afa_build_file &f : files) {
			std::string name = f.name + (f.name == "note.txt" ? "" : ".png");
			EXPECT_EQ(read_all(four_dir.path + "/" + name), read_all(one_dir.path + "/" + name)) << name;
		}
		EXPECT_EQ(without(four.out, four_dir.path), without(one.out, one_dir.path));
		EXPECT_EQ(without(four_fatal.out, four_fatal_dir.path), without(one_fatal.out, one_fatal_dir.path));
	}
}

// What a conversion is charged: the decoded pixels times the encoder's
// working factor; nothing for what does not decode. The default budget is
// the lesser of 1 GiB and an eighth of the memory.
TEST(kistor_jobs, conversion_memory_and_default_budget)
{
	std::string q = qnt_image(100, 50);
	const uint8_t *p = reinterpret_cast<const uint8_t *>(q.data());
	const size_t pixels = 100 * 50 * 4;
	EXPECT_EQ(kistor_conversion_memory(p, q.size()), pixels * 5 / 2);
	kistor_settings.imgenc = IMGENC_WEBP;
	EXPECT_EQ(kistor_conversion_memory(p, q.size()), pixels * 7);
	kistor_settings.webp_effort = 6;
	EXPECT_EQ(kistor_conversion_memory(p, q.size()), pixels * 12);
	kistor_settings.webp_effort = -1;
	kistor_settings.imgenc = IMGENC_PNG;
	EXPECT_EQ(kistor_conversion_memory(reinterpret_cast<const uint8_t *>("QNT"), 3), 0u);

	size_t budget = kistor_default_max_memory();
	EXPECT_GT(budget, 0u);
	EXPECT_LE(budget, size_t(1) << 30);
	EXPECT_LE(budget, static_cast<size_t>(sysconf(_SC_PHYS_PAGES)) * static_cast<size_t>(sysconf(_SC_PAGE_SIZE)) / 8);
}

}  // namespace
