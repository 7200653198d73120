// The generic walker over a model's byte code.
#include "tessel/code_reader.h"

#include <string>

#include "tessel/ain.h"
#include "tessel/system.h"

// Walks a model's byte code through code_walk, handing each decoded instruction to a callback that
// fetches arguments with code_reader_get_arg. When decoding stops early, the walk's status becomes
// an error callback or, in code_walk_end, a fatal error.
static void code_reader_default_error(struct code_reader *reader, const char *message)
{
	ERROR("At 0x%zx: %s", reader->addr, message);
}

void for_each_instruction(struct ain *ain, code_reader_fun fun, code_reader_err err, void *data)
{
	if (!err)
		err = code_reader_default_error;
	struct code_reader reader = { ain, 0, nullptr };
	unsigned opcode;
	size_t addr = 0;
	enum code_decode_status status = code_walk(ain->code, ain->code_size, &addr, &opcode,
		[&](size_t at, unsigned op) {
			reader.addr = at;
			reader.instr = &instructions[op];
			fun(&reader, data);
			// Cleared so that an argument request from the error callback ends as "(none)" instead
			// of using the last instruction's argument count.
			reader.instr = nullptr;
		});
	reader.addr = addr;
	switch (status) {
	case CODE_OK:
		break;
	case CODE_INVALID_OPCODE: {
		std::string message = "Unknown/invalid opcode: " + std::to_string(opcode);
		err(&reader, message.c_str());
		break;
	}
	case CODE_TRUNCATED:
		err(&reader, "CODE section truncated?");
		break;
	}
}

void code_walk_end(enum code_decode_status status, size_t addr, unsigned opcode)
{
	switch (status) {
	case CODE_OK:
		break;
	case CODE_INVALID_OPCODE:
		// ERROR does not return, so this case cannot fall into the next.
		ERROR("At 0x%zx: Unknown/invalid opcode: %u", addr, opcode);
	case CODE_TRUNCATED:
		ERROR("At 0x%zx: CODE section truncated?", addr);
	}
}

int32_t code_reader_get_arg(struct code_reader *reader, int n)
{
	// With two arguments, n may be 0 or 1; 2 is fatal.
	if (!reader->instr || n < 0 || n >= reader->instr->nr_args)
		ERROR("Invalid argument number for '%s': %d",
			reader->instr ? reader->instr->name : "(none)", n);
	return code_arg(reader->ain->code, reader->addr, n);
}
