// EX writer: header, string padding, table count order and cell forms.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <zlib.h>

#include "ex_build.h"
#include "ex_bytes.h"
#include "ex_dump.h"
#include "support/fatal.h"
#include "tabulo.h"
#include "tessel/buffer.h"
#include "tessel/ex.h"
#include "tessel/string.h"

namespace {

struct ex *parse(const std::string &src)
{
	return ex_build_parse(src);
}

using image = ex_image;

image flatten(const std::string &src, bool old = false)
{
	return ex_build(src, old);
}

// Reads the little-endian word at a byte offset; nothing is checked, so the caller must have four
// bytes left there.
uint32_t word(const std::string &s, size_t at)
{
	return le_get32(reinterpret_cast<const uint8_t *>(s.data()) + at);
}

} // namespace

TEST(ex_flatten, header_of_one_int_block)
{
	image im = flatten("int n = 5;");
	const std::string &f = im.file;
	ASSERT_GE(f.size(), 32u);
	EXPECT_EQ(f.substr(0, 4), "HEAD");
	EXPECT_EQ(word(f, 4), 12u);
	EXPECT_EQ(f.substr(8, 4), "EXTF");
	EXPECT_EQ(word(f, 12), 1u);
	EXPECT_EQ(word(f, 16), 1u);
	EXPECT_EQ(f.substr(20, 4), "DATA");
	EXPECT_EQ(32 + word(f, 24), f.size());
	// The block's size (name and value, 12) plus its type and size words.
	EXPECT_EQ(word(f, 28), 12u + 8);
	// The payload is 20 bytes: type and size words (8), the name as a length and "n" padded to
	// four (8), and the value (4).
	ex_bytes want = ex_block_bytes(EX_INT, "n", ex_bytes().i32(5));
	EXPECT_EQ(im.payload, want.b);
}

TEST(ex_flatten, strings_are_padded_to_a_multiple_of_four)
{
	image im = flatten("string abcd = \"abcd\"; string s = abcde; string e = \"\";");
	ex_bytes want;
	want.bytes(ex_block_bytes(EX_STRING, "abcd", ex_bytes().raw_str("abcd")));
	// The explicit length of 8 keeps the three zero bytes, which a string made from the bare
	// literal would lose. "abcd" above already fills four bytes and gets no padding.
	want.bytes(ex_block_bytes(EX_STRING, "s", ex_bytes().raw_str(std::string("abcde\0\0\0", 8))));
	// An empty string is stored as its zero length alone, with no bytes after it.
	want.bytes(ex_block_bytes(EX_STRING, "e", ex_bytes().i32(0)));
	EXPECT_EQ(im.payload, want.b);
}

// Flattens one source in both layouts and walks the payloads side by side, word by word. Tables in
// a block, in cells, in a list and in a tree leaf are all present, since each place has its own
// counts to swap.
TEST(ex_flatten, old_layout_differs_only_in_the_order_of_table_counts)
{
	const char *src =
		"table t = { { int a, table sub { int x, int y } }, { 1, { {1, 2}, {3, 4}, {5, 6} } }, { 2, {} }, { 3, {} } };"
		"list l = { (table) { { int a }, { 1 }, { 2 }, { 3 } } };"
		"tree r = { leaf = (table) { { string s, int n }, { a, 1 } } };";
	image now = flatten(src), old = flatten(src, true);
	ASSERT_EQ(now.payload.size(), old.payload.size());
	int swaps = 0;
	// Names, strings and numbers all fill whole words, so steps of four stay aligned with the
	// fields.
	for (size_t i = 0; i < now.payload.size(); i += 4) {
		if (word(now.payload, i) == word(old.payload, i))
			continue;
		// (rows, columns) here, (columns, rows) there.
		ASSERT_LE(i + 8, now.payload.size());
		EXPECT_EQ(word(now.payload, i), word(old.payload, i + 4)) << i;
		EXPECT_EQ(word(now.payload, i + 4), word(old.payload, i)) << i;
		// Together with the loop's own step this passes both counts; otherwise the second one
		// would be taken for the start of another swap.
		i += 4;
		swaps++;
	}
	// Every table whose two counts differ: t (3x2), the sub-table 3x2, the
	// two empty sub-tables (stored as 0x2, the column's subfield count), the
	// list's 3x1 and the leaf's 1x2.
	EXPECT_EQ(swaps, 6);
	EXPECT_NE(now.file.substr(32), old.file.substr(32));
}

// One column holds both forms of a table value, so the form has to follow the cell's value and not
// the column's type.
TEST(ex_flatten, cells_of_table_columns_are_stored_as_written)
{
	// A sub-table cell is a body only; a full table value keeps its fields.
	image im = flatten("table t = { { table sub { int a } }, { { {7} } }, { (table) { { int a }, { 8 } } } };");
	ex_bytes body;
	body.i32(1);                                        // field count
	body.i32(EX_TABLE).str("sub").i32(0).i32(0).i32(1); // field, one subfield
	body.i32(EX_INT).str("a").i32(0).i32(0);
	body.i32(2).i32(1);                                 // rows, columns
	// The bare body starts with its rows and columns, while the full value in the next row has a
	// field count and field list ahead of them.
	body.i32(EX_TABLE).i32(1).i32(1).i32(EX_INT).i32(7);
	body.i32(EX_TABLE).i32(1).i32(EX_INT).str("a").i32(0).i32(0).i32(1).i32(1).i32(EX_INT).i32(8);
	EXPECT_EQ(im.payload, ex_block_bytes(EX_TABLE, "t", body).b);
}

// A string in an int column is written as a string, without conversion. Reading it back keeps the
// string too, with a warning on stderr instead of a failure.
TEST(ex_flatten, a_cell_keeps_its_own_type_and_the_reader_warns)
{
	image im = flatten("table t = { { int a }, { x } };");
	ex_bytes body;
	body.i32(1).i32(EX_INT).str("a").i32(0).i32(0);
	body.i32(1).i32(1).i32(EX_STRING).str("x");
	EXPECT_EQ(im.payload, ex_block_bytes(EX_TABLE, "t", body).b);
	table_layout = TABLE_DEFAULT;
	testing::internal::CaptureStderr();
	// The block count is passed in because it stands in the file header and not in the payload.
	struct ex *ex = ex_read_payload(reinterpret_cast<const uint8_t *>(im.payload.data()), im.payload.size(), 1);
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(ex_dump(ex), "table \"t\" = table 1x1\n  field int \"a\"\n  row \"x\\0\\0\\0\"\n");
	EXPECT_NE(err.find("Column type doesn't match field type: expected int; got string"), std::string::npos);
	ex_free(ex);
}

TEST(ex_flatten, records_the_stored_sizes_in_the_model)
{
	struct ex *ex = parse("list l = { 1, abcde }; tree t = { k = vv };");
	size_t size;
	// Flattening fills in the size fields of the model as it writes; the image itself is not
	// needed.
	free(ex_flatten(ex, &size));
	EXPECT_EQ(ex->blocks[0].val.list->items[0].size, 4u);
	// A length word plus "abcde" padded to eight bytes.
	EXPECT_EQ(ex->blocks[0].val.list->items[1].size, 12u);
	EXPECT_EQ(ex->blocks[1].val.tree->children[0].leaf.size, 8u + 8);
	// name 8, root name 8, is_leaf 4, count 4, child: name 8, is_leaf 4,
	// type 4, size 4, leaf 16, zero 4.
	EXPECT_EQ(ex->blocks[1].size, 8u + 8 + 4 + 4 + 8 + 4 + 4 + 4 + 16 + 4);
	ex_free(ex);
}

// Input and output share one buffer: the data must already lie at the cursor, and the compressed
// stream replaces it from there. Bytes before the cursor stay, and the cursor ends just past the
// stream.
TEST(ex_compress, writes_the_stream_over_the_bytes_at_the_cursor)
{
	std::string data(10000, 'a');
	struct buffer b;
	buffer_init(&b, nullptr, 0);
	buffer_write_bytes(&b, "head", 4);
	buffer_write_bytes(&b, data.data(), data.size());
	// Writing moved the cursor to the end, so it goes back to the first byte to compress, just
	// after "head".
	b.index = 4;
	size_t c;
	ex_compress(&b, data.size(), &c);
	EXPECT_EQ(b.index, 4 + c);
	EXPECT_EQ(std::string(reinterpret_cast<char *>(b.buf), 4), "head");
	std::string back(data.size(), '\0');
	uLongf len = back.size();
	EXPECT_EQ(uncompress(reinterpret_cast<Bytef *>(back.data()), &len, b.buf + 4, c), Z_OK);
	EXPECT_EQ(back, data);
	free(b.buf);
}

TEST(ex_compress, large_payloads_in_pieces_make_one_ordinary_stream)
{
	// Over two pieces of mixed, partly repetitive bytes.
	std::string data;
	uint32_t x = 1;
	while (data.size() < 9u << 20) {
		// Unsigned arithmetic wraps, so every run gets the same bytes. About one step in four,
		// when the top four bits are below 4, adds a repetitive phrase; the others add a single
		// byte.
		x = x * 1103515245 + 12345;
		data += (x >> 28) < 4 ? std::string("item name ") + std::to_string(x % 1000) : std::string(1, char(x >> 24));
	}
	// Refills a new buffer on each call, because compressing overwrites the input.
	auto compress_once = [&](std::string &out) {
		struct buffer b;
		buffer_init(&b, nullptr, 0);
		buffer_write_bytes(&b, data.data(), data.size());
		b.index = 0;
		size_t c;
		ex_compress(&b, data.size(), &c);
		out.assign(reinterpret_cast<char *>(b.buf), c);
		free(b.buf);
	};
	std::string z1, z2;
	compress_once(z1);
	compress_once(z2);
	EXPECT_EQ(z1, z2); // the same bytes every time
	std::string back(data.size(), '\0');
	uLongf len = back.size();
	ASSERT_EQ(uncompress(reinterpret_cast<Bytef *>(back.data()), &len,
		reinterpret_cast<const Bytef *>(z1.data()), z1.size()), Z_OK);
	EXPECT_EQ(len, data.size());
	// Comparing outside the macro keeps 9 MB of binary data out of a failure message.
	EXPECT_TRUE(back == data);
	EXPECT_LT(z1.size(), data.size());
}

TEST(ex_flatten, large_payloads_are_compressed_as_they_are_written)
{
	// About 1.4 MB of payload: more than one piece.
	std::string src = "list l = {";
	for (int i = 0; i < 120000; i++)
		src += std::to_string(i * 3) + ",";
	// A second block after the large list shows that the writer still places data correctly once
	// earlier pieces have been compressed.
	src += "}; string tail = end;";
	image im = flatten(src);
	uint32_t u = word(im.file, 28);
	ASSERT_EQ(im.payload.size(), u);
	EXPECT_GT(u, 1u << 20);
	// The same stream as compressing the whole payload at once.
	struct buffer b;
	buffer_init(&b, nullptr, 0);
	buffer_write_bytes(&b, im.payload.data(), im.payload.size());
	b.index = 0;
	size_t c;
	ex_compress(&b, u, &c);
	EXPECT_EQ(std::string(reinterpret_cast<char *>(b.buf), c), im.file.substr(32));
	free(b.buf);
	table_layout = TABLE_DEFAULT;
	struct ex *ex = ex_read_payload(reinterpret_cast<const uint8_t *>(im.payload.data()), u, 2);
	EXPECT_EQ(ex->blocks[0].val.list->nr_items, 120000u);
	// The last item is 119999 * 3.
	EXPECT_EQ(ex->blocks[0].val.list->items[119999].value.i, 359997);
	EXPECT_EQ(std::string(ex->blocks[1].val.s->text), "end");
	ex_free(ex);
}

namespace {

// The image the writer beside the parser makes of a source, and the blocks
// it was handed (their names, in order; "(stop)" for the stop at an error).
struct streamed {
	std::string file;
	std::vector<uint32_t> sizes;
	std::vector<std::string> seen;
};

struct stream_hook {
	struct ex_stream *stream;
	std::vector<std::string> *seen;
};

void on_block(void *ctx, const struct ex_block *b, void *mark)
{
	stream_hook *h = static_cast<stream_hook *>(ctx);
	h->seen->push_back(b ? std::string(b->name->text, static_cast<size_t>(b->name->size)) : "(stop)");
	ex_parse_to_stream(h->stream, b, mark);
}

streamed stream_build(const std::string &src)
{
	tabulo_open_converter("CP932", "UTF-8");
	streamed out;
	stream_hook h{ ex_stream_start(), &out.seen };
	EXPECT_NE(h.stream, nullptr);
	FILE *f = tmpfile();
	fwrite(src.data(), 1, src.size(), f);
	rewind(f);
	struct ex *ex = ex_parse_giving(f, on_block, &h);
	fclose(f);
	size_t size;
	uint8_t *image = ex_stream_finish(h.stream, ex, &size);
	out.file.assign(reinterpret_cast<char *>(image), size);
	free(image);
	for (uint32_t i = 0; i < ex->nr_blocks; i++)
		out.sizes.push_back(ex->blocks[i].size);
	ex_free(ex);
	return out;
}

} // namespace

TEST(ex_stream, builds_the_image_ex_flatten_builds)
{
	// Small and large payloads; blocks across piece boundaries; payloads of
	// exactly one and two pieces (1 MiB), and one just past a piece.
	auto string_block = [](size_t payload) {
		// type, size, name "s" (4 + 4), length word, text: 20 bytes + text.
		return "string s = " + std::string(payload - 20, 'x') + ";";
	};
	std::string many;
	for (int i = 0; i < 30000; i++)
		many += "list l" + std::to_string(i) + " = { " + std::to_string(i) + ", x" + std::to_string(i) + ", 1.5 };\n";
	std::string tables = "table t = { { int a, string b, table s { int x } }";
	for (int i = 0; i < 40000; i++)
		tables += ", { " + std::to_string(i) + ", name" + std::to_string(i % 97) + ", { { 1 }, { 2 } } }";
	tables += " }; tree r = { a = 1, b = { c = (float) 0x7FC00000 } }; int last = 9;";
	// Records larger than a chunk of block memory (a list's items, a
	// table's rows, a string), grown across chunks, between small blocks.
	std::string large = "int first = 1; list big = {";
	for (int i = 0; i < 70000; i++)
		large += (i ? ", " : " ") + std::to_string(i);
	large += " }; string s = \"" + std::string(1500000, 'y') + "\"; table rows = { { int a }";
	for (int i = 0; i < 150000; i++)
		large += ", { " + std::to_string(i) + " }";
	large += " }; tree deep = { a = { b = { c = { d = \"e\" } } } }; int last = 2;";
	const std::string sources[] = {
		"int a = 1;",
		"int count = 3; float ratio = -0.25; string title = \"Hello\"; list l = { 1, (list) { x } };"
		" tree t = { a = { b = 1 } }; table e = { { int a } };",
		many,
		tables,
		large,
		string_block(1 << 20),
		string_block((1 << 20) + 4),
		string_block(2 << 20),
	};
	for (const std::string &src : sources) {
		SCOPED_TRACE(src.substr(0, 60) + " (" + std::to_string(src.size()) + " bytes)");
		for (bool old : { false, true }) {
			columns_first = old;
			streamed s = stream_build(src);
			columns_first = false;
			struct ex *ex = parse(src);
			image plain = ex_build_image(ex, old);
			EXPECT_TRUE(s.file == plain.file);
			ASSERT_EQ(s.sizes.size(), ex->nr_blocks);
			for (uint32_t i = 0; i < ex->nr_blocks; i++)
				EXPECT_EQ(s.sizes[i], ex->blocks[i].size);
			EXPECT_EQ(s.seen.size(), ex->nr_blocks);
			ex_free(ex);
		}
	}
}

TEST(ex_stream, a_failed_parse_stops_the_writer_before_freeing_the_blocks)
{
	struct failing {
		const char *src;
		std::vector<std::string> seen;
	};
	const failing cases[] = {
		{ "int a = 1; list b = { 2 }; int c = ;", { "a", "b", "(stop)" } },                      // syntax error
		{ "int a = 1; list b = { 2 }; table c = { { int x }, { 1, 2 } };", { "a", "b", "(stop)" } }, // a conversion step
		{ "int a = 1; list b = { 2 }; string c = \"\xff\"; int d = 4;", { "a", "b", "c", "d", "(stop)" } }, // a text that does not convert
		// Records of every kind on the parser's stack at the error.
		{ "int a = 1; table t = { { int x, table s { int y }, list l = { 1 } }, { 1, { { 2 }, { 3 } }, { 4 } },"
		  " { 5, { { 6 }, { 7, 8 } }, { 9 } } };", { "a", "(stop)" } },
		{ "list a = { 1 }; tree t = { x = { y = 1, z = (list) { 2, (tree) { w = 3 } } } };", { "a", "(stop)" } },
		{ "list a = { 1 }; tree t = { x = { y = (table) { { string s = \"d\" }, { e }, { f } }, z = 1 = } };",
		  { "a", "(stop)" } },
	};
	for (const failing &c : cases) {
		SCOPED_TRACE(c.src);
		tabulo_open_converter("CP932", "UTF-8");
		std::vector<std::string> seen;
		stream_hook h{ ex_stream_start(), &seen };
		FILE *f = tmpfile();
		fwrite(c.src, 1, strlen(c.src), f);
		rewind(f);
		testing::internal::CaptureStderr();
		EXPECT_FATAL(ex_parse_giving(f, on_block, &h), "");
		testing::internal::GetCapturedStderr();
		fclose(f);
		EXPECT_EQ(seen, c.seen);
		ex_stream_cancel(h.stream);
	}
}
