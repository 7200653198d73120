// The JSON export: streamed batches against the whole document, texts, write errors.
#include <cjson/cJSON.h>

#include "exports_test_util.h"
#include "json.h"
#include "support/fatal.h"

namespace {

std::string whole_document(struct ain *ain)
{
	cJSON *doc = ain_json_document(ain);
	char *text = cJSON_Print(doc);
	std::string s = text;
	cJSON_free(text);
	cJSON_Delete(doc);
	return s;
}

std::string streamed(struct ain *ain)
{
	return capture_stream([&](FILE *out) { ain_dump_json(out, ain); });
}

ain_variable int_variable(const std::string &name)
{
	ain_variable v{};
	v.name = xstrdup(name.c_str());
	v.name2 = xstrdup("");
	v.type.data = AIN_INT;
	v.type.struc = -1;
	return v;
}

void set_variables(ain_function *f, int32_t nr_args, int32_t count)
{
	f->vars = static_cast<ain_variable *>(xcalloc(static_cast<size_t>(count), sizeof(ain_variable)));
	for (int32_t i = 0; i < count; i++)
		f->vars[i] = int_variable("v" + std::to_string(i));
	f->nr_args = nr_args;
	f->nr_vars = count;
}

} // namespace

// Every fixture: the listing, printed a batch at a time, has the bytes of
// the whole document printed at once.
TEST(scrutor_json, stream_matches_whole_document_for_every_fixture)
{
	exports_converters conv;
	for (size_t i = 0; i < aib_nr_fixtures; i++) {
		SCOPED_TRACE(aib_fixtures[i].name);
		struct ain *ain = exports_open_fixture(aib_fixtures[i].name);
		ASSERT_NE(ain, nullptr);
		std::string text = streamed(ain);
		EXPECT_EQ(text, whole_document(ain));
		EXPECT_EQ(text.back(), '}');
		ain_free(ain);
	}
}

// Many records (several batches), a record larger than the first print
// buffer, and a function whose argument count exceeds its variables.
TEST(scrutor_json, batches_join_like_the_whole_document)
{
	struct ain *ain = ain_new(12);
	for (int i = 0; i < 3000; i++) {
		int n = test_add_function(ain, ("f" + std::to_string(i)).c_str());
		set_variables(&ain->functions[n], 1, 3);
	}
	int big = test_add_function(ain, "big");
	set_variables(&ain->functions[big], 2, 20000);
	int odd = test_add_function(ain, "odd");
	set_variables(&ain->functions[odd], 5, 2);
	for (int i = 0; i < 20000; i++)
		ain_add_file(ain, ("file" + std::to_string(i) + ".jaf").c_str());

	std::string text = streamed(ain);
	EXPECT_EQ(text, whole_document(ain));

	// It parses back to the same document.
	cJSON *parsed = cJSON_Parse(text.c_str());
	ASSERT_NE(parsed, nullptr);
	cJSON *doc = ain_json_document(ain);
	EXPECT_TRUE(cJSON_Compare(parsed, doc, true));
	cJSON *functions = cJSON_GetObjectItemCaseSensitive(parsed, "functions");
	cJSON *last = cJSON_GetArrayItem(functions, cJSON_GetArraySize(functions) - 1);
	EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(last, "arguments")), 2);
	EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(last, "variables")), 0);
	cJSON_Delete(doc);
	cJSON_Delete(parsed);
	ain_free(ain);
}

// Texts are the model's bytes: control characters, quotes and backslashes
// escaped, every other byte (CP932 included) as it is; an unset file name
// is an empty text.
TEST(scrutor_json, texts_are_raw_bytes)
{
	struct ain *ain = ain_new(12);
	ain_add_file(ain, "a\x01\"\\\n\x95\x5c");
	ain->filenames = static_cast<char **>(xrealloc_array(ain->filenames, 1, 2, sizeof(char *)));
	ain->nr_filenames = 2;
	std::string text = streamed(ain);
	EXPECT_NE(text.find("\"filenames\":\t[\"a\\u0001\\\"\\\\\\n\x95\\\\\", \"\"],\n"), std::string::npos) << text;
	EXPECT_EQ(text, whole_document(ain));
	ain_free(ain);
}

// A float initial value prints as the shortest text that reads back to it.
TEST(scrutor_json, float_initial_values)
{
	struct ain *ain = ain_new(8);
	struct ain_variable *g = ain_add_global(ain, "rate");
	g->type.data = AIN_FLOAT;
	g->type.struc = -1;
	g->has_initval = 1;
	g->initval.f = 0.1f;
	std::string text = streamed(ain);
	cJSON *parsed = cJSON_Parse(text.c_str());
	ASSERT_NE(parsed, nullptr);
	cJSON *value = cJSON_GetObjectItemCaseSensitive(
		cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(parsed, "globals"), 0), "initval");
	ASSERT_TRUE(cJSON_IsNumber(value));
	EXPECT_EQ(static_cast<float>(value->valuedouble), 0.1f);
	cJSON_Delete(parsed);
	ain_free(ain);
}

// A write that fails ends the run, whether the stream refuses the first
// bytes or only its final flush.
TEST(scrutor_json, write_failure_is_fatal)
{
	for (int functions : {0, 5000}) {
		SCOPED_TRACE(functions);
		struct ain *ain = ain_new(12);
		for (int i = 0; i < functions; i++)
			test_add_function(ain, "f");
		FILE *full = fopen("/dev/full", "w");
		ASSERT_NE(full, nullptr);
		EXPECT_FATAL(ain_dump_json(full, ain), "Failed to write to file: No space left on device");
		fclose(full); // fails again on what is still buffered

		ain_free(ain);
	}
}
