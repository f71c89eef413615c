/* The sequencer assembly grammar: one instruction line per parse, an optional label, a
   mnemonic and comma-separated operands. */

%require "3.8"
%define api.prefix {asm}
%define api.pure full
%define parse.error verbose

%parse-param {vornak::AsmParserContext* context} {vornak::AsmExpression** result} {void* scanner}
%lex-param {void* scanner}

%code requires {
namespace vornak {
struct AsmExpression;
class AsmParserContext;
}  // namespace vornak
}

%union {
  int value;
  const char* text;
  vornak::AsmExpression* node;
}

%code {
#include "qvAWG/qvAWGCompilerLib/asm/AsmExpression.hpp"
#include "qvAWG/qvAWGCompilerLib/asm/AsmParserContext.hpp"

int asmlex(ASMSTYPE* value, void* scanner);
void asmerror(vornak::AsmParserContext* context, vornak::AsmExpression** result, void* scanner,
              const char* text);

using namespace vornak;
}

%token <value> REGISTER
%token <text> STRING
%token <value> NUMBER
%token ':' ','

%type <node> inst cmd argList arg
%type <text> lbl

%destructor { delete $$; } <node>

%%

line
  : %empty               { *result = nullptr; }
  | inst                 { *result = $1; }
  ;

inst
  : cmd                  { $$ = addCommand(*context, nullptr, $1, context->programCounter(), nullptr);
                           context->incrementProgramCounter(); }
  | cmd argList          { $$ = addCommand(*context, $2, $1, context->programCounter(), nullptr);
                           context->incrementProgramCounter(); }
  | lbl cmd              { $$ = addCommand(*context, nullptr, $2, context->programCounter(), $1);
                           context->incrementProgramCounter(); }
  | lbl cmd argList      { $$ = addCommand(*context, $3, $2, context->programCounter(), $1);
                           context->incrementProgramCounter(); }
  | lbl                  { $$ = addCommand(*context, nullptr, nullptr, context->programCounter(), $1); }
  ;

lbl
  : STRING ':'           { $$ = $1; }
  ;

cmd
  : STRING               { $$ = createName($1); }
  ;

argList
  : arg                  { $$ = createArgList($1); }
  | argList ',' arg      { $$ = appendArgList($1, $3); }
  ;

arg
  : REGISTER             { $$ = createRegister($1); }
  | NUMBER               { $$ = createValue($1); }
  | STRING               { $$ = createName($1); }
  ;

%%

void asmerror(vornak::AsmParserContext* context, vornak::AsmExpression** /*result*/,
              void* /*scanner*/, const char* text) {
  context->raiseError(text);
  context->setSyntaxError();
}
