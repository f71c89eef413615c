/* The Mivo grammar: an LALR(1) parser that builds the syntax tree through the ast builders.
   It stops at the first syntax error; there is no error recovery. */

%require "3.8"
%define api.prefix {mivo_}
%define api.pure full
%define lr.type lalr
%define lr.default-reduction most
%define parse.lac none
/* The messages name the end of input "$end" and unknown tokens "$undefined" as users have
   always seen them, so the report is built here rather than by the parser skeleton. */
%define parse.error custom
%expect 66

%parse-param {vornak::MivoParserContext* context} {vornak::Expression** result} {void* scanner}
%lex-param {void* scanner}

%code top {
/* An else-if chain keeps six entries on the stack per branch until its end: a chain of
   100,000 branches is an ordinary program. */
#define YYMAXDEPTH 1000000
}

%code requires {
namespace vornak {
class Expression;
class MivoParserContext;
}  // namespace vornak
}

%union {
  double number;
  const char* text;
  vornak::Expression* node;
}

%code {
#include <string>
#include <vector>

#include "qvAWG/qvAWGCompilerLib/parser/Expression.hpp"
#include "qvAWG/qvAWGCompilerLib/parser/MivoParserContext.hpp"

int mivo_lex(MIVO_STYPE* value, void* scanner);
void mivo_error(vornak::MivoParserContext* context, vornak::Expression** result, void* scanner,
                const char* text);

using namespace vornak;
using namespace vornak::ast;
}

%token <number> CONSTANT
%token <text> IDENTIFIER
%token <text> STRING_LITERAL
%token INC_OP DEC_OP LSH_OP RSH_OP LE_OP GE_OP EQ_OP NE_OP
%token AND_OP OR_OP
%token MUL_ASSIGN DIV_ASSIGN MOD_ASSIGN ADD_ASSIGN SUB_ASSIGN
%token LSH_ASSIGN RSH_ASSIGN AND_ASSIGN XOR_ASSIGN OR_ASSIGN
%token KW_CONST KW_CVAR KW_STRING KW_VAR KW_VOID KW_WAVE
%token KW_CASE KW_DEFAULT KW_IF KW_ELSE KW_SWITCH KW_WHILE KW_DO
%token KW_FOR KW_CONTINUE KW_BREAK KW_RETURN KW_REPEAT
/* Declared here so that the expected tokens of a message come in this order. */
%token '(' ')' '[' ']' ',' '-' '+' '~' '!' '*' '/' '%' '<' '>' '&' '^' '|' '?' ':' '=' ';' '{' '}'

%type <node> translation_unit primary_expression postfix_expression argument_expression_list
%type <node> unary_expression multiplicative_expression additive_expression shift_expression
%type <node> relational_expression equality_expression and_expression exclusive_or_expression
%type <node> inclusive_or_expression logical_and_expression logical_or_expression
%type <node> conditional_expression assignment_expression expression constant_expression
%type <node> declaration init_declarator_list init_declarator type_specifier declarator
%type <node> function_declarator parameter_list parameter_declaration identifier initializer
%type <node> statement unlabeled_statement labeled_statement compound_statement compound_body
%type <node> statement_list expression_statement selection_statement iteration_statement
%type <node> jump_statement external_declaration_list external_declaration function_definition

%destructor { vornak::ast::deleteNode($$); } <node>

%start translation_unit

%%

primary_expression
  : identifier { $$ = $1; }
  | CONSTANT { $$ = createValue(context, $1); }
  | STRING_LITERAL { $$ = createString(context, $1); }
  | '(' expression ')' { $$ = $2; }
  ;

postfix_expression
  : primary_expression { $$ = $1; }
  | postfix_expression '[' expression ']' { $$ = createArray(context, $1, $3); }
  | postfix_expression '(' ')' { $$ = createFunctionCall(context, $1, nullptr); }
  | postfix_expression '(' argument_expression_list ')' { $$ = createFunctionCall(context, $1, $3); }
  | postfix_expression INC_OP { $$ = createOperator(context, $1, nullptr, eINC); }
  | postfix_expression DEC_OP { $$ = createOperator(context, $1, nullptr, eDEC); }
  ;

argument_expression_list
  : assignment_expression { $$ = $1; }
  | argument_expression_list ',' assignment_expression { $$ = createOrAppendArgList(context, $1, $3); }
  ;

unary_expression
  : postfix_expression { $$ = $1; }
  | INC_OP unary_expression { $$ = createOperator(context, nullptr, $2, eINC); }
  | DEC_OP unary_expression { $$ = createOperator(context, nullptr, $2, eDEC); }
  | '-' unary_expression { $$ = createCommand(context, eNEG, {$2}); }
  | '+' unary_expression { $$ = createCommand(context, ePOS, {$2}); }
  | '~' unary_expression { $$ = createCommand(context, eINV, {$2}); }
  | '!' unary_expression { $$ = createCommand(context, eNOT, {$2}); }
  ;

multiplicative_expression
  : unary_expression { $$ = $1; }
  | multiplicative_expression '*' unary_expression { $$ = createOperator(context, $1, $3, eMUL); }
  | multiplicative_expression '/' unary_expression { $$ = createOperator(context, $1, $3, eDIV); }
  | multiplicative_expression '%' unary_expression { $$ = createOperator(context, $1, $3, eMOD); }
  ;

additive_expression
  : multiplicative_expression { $$ = $1; }
  | additive_expression '+' multiplicative_expression { $$ = createOperator(context, $1, $3, eADD); }
  | additive_expression '-' multiplicative_expression { $$ = createOperator(context, $1, $3, eSUB); }
  ;

shift_expression
  : additive_expression { $$ = $1; }
  | shift_expression LSH_OP additive_expression { $$ = createOperator(context, $1, $3, eSHL); }
  | shift_expression RSH_OP additive_expression { $$ = createOperator(context, $1, $3, eSHR); }
  ;

relational_expression
  : shift_expression { $$ = $1; }
  | relational_expression '<' shift_expression { $$ = createOperator(context, $1, $3, eLT); }
  | relational_expression '>' shift_expression { $$ = createOperator(context, $1, $3, eGT); }
  | relational_expression LE_OP shift_expression { $$ = createOperator(context, $1, $3, eLE); }
  | relational_expression GE_OP shift_expression { $$ = createOperator(context, $1, $3, eGE); }
  ;

equality_expression
  : relational_expression { $$ = $1; }
  | equality_expression EQ_OP relational_expression { $$ = createOperator(context, $1, $3, eEQ); }
  | equality_expression NE_OP relational_expression { $$ = createOperator(context, $1, $3, eNE); }
  ;

and_expression
  : equality_expression { $$ = $1; }
  | and_expression '&' equality_expression { $$ = createOperator(context, $1, $3, eBITAND); }
  ;

exclusive_or_expression
  : and_expression { $$ = $1; }
  | exclusive_or_expression '^' and_expression { $$ = createOperator(context, $1, $3, eBITXOR); }
  ;

inclusive_or_expression
  : exclusive_or_expression { $$ = $1; }
  | inclusive_or_expression '|' exclusive_or_expression { $$ = createOperator(context, $1, $3, eBITOR); }
  ;

logical_and_expression
  : inclusive_or_expression { $$ = $1; }
  | logical_and_expression AND_OP inclusive_or_expression { $$ = createOperator(context, $1, $3, eLOGAND); }
  ;

logical_or_expression
  : logical_and_expression { $$ = $1; }
  | logical_or_expression OR_OP logical_and_expression { $$ = createOperator(context, $1, $3, eLOGOR); }
  ;

conditional_expression
  : logical_or_expression { $$ = $1; }
  | logical_or_expression '?' expression ':' conditional_expression { $$ = createCondExpression(context, $1, $3, $5); }
  ;

assignment_expression
  : conditional_expression { $$ = $1; }
  | unary_expression '=' assignment_expression { Expression* t = $1; $$ = createOperator(context, $1, $3, eASSIGN); markAssigned(t); }
  | unary_expression ADD_ASSIGN assignment_expression { Expression* t = $1; $$ = createAssignOperator(context, $1, $3, eADD); markAssigned(t); }
  | unary_expression SUB_ASSIGN assignment_expression { Expression* t = $1; $$ = createAssignOperator(context, $1, $3, eSUB); markAssigned(t); }
  | unary_expression MUL_ASSIGN assignment_expression { Expression* t = $1; $$ = createAssignOperator(context, $1, $3, eMUL); markAssigned(t); }
  | unary_expression DIV_ASSIGN assignment_expression { Expression* t = $1; $$ = createAssignOperator(context, $1, $3, eDIV); markAssigned(t); }
  | unary_expression MOD_ASSIGN assignment_expression { Expression* t = $1; $$ = createAssignOperator(context, $1, $3, eMOD); markAssigned(t); }
  | unary_expression AND_ASSIGN assignment_expression { Expression* t = $1; $$ = createAssignOperator(context, $1, $3, eBITAND); markAssigned(t); }
  | unary_expression XOR_ASSIGN assignment_expression { Expression* t = $1; $$ = createAssignOperator(context, $1, $3, eBITXOR); markAssigned(t); }
  | unary_expression OR_ASSIGN assignment_expression { Expression* t = $1; $$ = createAssignOperator(context, $1, $3, eBITOR); markAssigned(t); }
  | unary_expression LSH_ASSIGN assignment_expression { Expression* t = $1; $$ = createAssignOperator(context, $1, $3, eSHL); markAssigned(t); }
  | unary_expression RSH_ASSIGN assignment_expression { Expression* t = $1; $$ = createAssignOperator(context, $1, $3, eSHR); markAssigned(t); }
  ;

expression
  : assignment_expression { $$ = $1; }
  ;

constant_expression
  : conditional_expression { $$ = $1; }
  ;

declaration
  : type_specifier init_declarator_list ';' { $$ = addVariableType(context, $2, $1, false); }
  ;

init_declarator_list
  : init_declarator { $$ = $1; }
  | init_declarator_list ',' init_declarator { $$ = createOrAppendDeclList(context, $1, $3); }
  ;

init_declarator
  : declarator { $$ = $1; }
  | declarator '=' initializer { Expression* t = $1; $$ = createOperator(context, $1, $3, eASSIGN); markAssigned(t); }
  ;

type_specifier
  : KW_VOID { $$ = createVariableType(context, VAR_TYPE_VOID); }
  | KW_VAR { $$ = createVariableType(context, VAR_TYPE_VAR); }
  | KW_STRING { $$ = createVariableType(context, VAR_TYPE_STRING); }
  | KW_CONST { $$ = createVariableType(context, VAR_TYPE_CONST); }
  | KW_CVAR { $$ = createVariableType(context, VAR_TYPE_CVAR); }
  | KW_WAVE { $$ = createVariableType(context, VAR_TYPE_WAVE); }
  ;

declarator
  : identifier { $$ = $1; }
  | declarator '[' constant_expression ']' { $$ = createArray(context, $1, $3); }
  | declarator '[' ']' { $$ = createArray(context, $1, nullptr); }
  ;

function_declarator
  : declarator '(' parameter_list ')' { $$ = createFunctionCall(context, $1, $3); }
  | declarator '(' ')' { $$ = createFunctionCall(context, $1, nullptr); }
  ;

parameter_list
  : parameter_declaration { $$ = $1; }
  | parameter_list ',' parameter_declaration { $$ = createOrAppendParamList(context, $1, $3); }
  ;

parameter_declaration
  : type_specifier declarator { $$ = addVariableType(context, $2, $1, false); }
  | type_specifier { $$ = $1; }
  ;

identifier
  : IDENTIFIER { $$ = createVariable(context, $1); }
  ;

initializer
  : assignment_expression { $$ = $1; }
  ;

/* The statements of a chain (else if ... else if ...) are built one after the other once its
   last token is read, and they are asked between as tokens are: a long chain takes tens of
   milliseconds to build. A built statement that a cancel leaves behind is no one else's. */
statement
  : labeled_statement { if (!context->stepTaken()) { deleteNode($1); YYABORT; } $$ = $1; }
  | unlabeled_statement { if (!context->stepTaken()) { deleteNode($1); YYABORT; } $$ = $1; }
  ;

unlabeled_statement
  : compound_statement { $$ = $1; }
  | expression_statement { $$ = $1; }
  | selection_statement { $$ = $1; }
  | iteration_statement { $$ = $1; }
  | jump_statement { $$ = $1; }
  ;

labeled_statement
  : KW_CASE constant_expression ':' unlabeled_statement { $$ = createCase(context, $2, $4); }
  | KW_DEFAULT ':' unlabeled_statement { $$ = createCase(context, nullptr, $3); }
  | KW_CASE constant_expression ':' { $$ = createCase(context, $2, nullptr); }
  | KW_DEFAULT ':' { $$ = createCase(context, nullptr, nullptr); }
  ;

compound_statement
  : '{' '}' { $$ = nullptr; }
  | '{' compound_body '}' { $$ = $2; }
  ;

compound_body
  : declaration { $$ = $1; }
  | statement { $$ = $1; }
  | compound_body declaration { $$ = createOrAppendStmtList(context, $1, $2); }
  | compound_body statement { $$ = createOrAppendStmtList(context, $1, $2); }
  ;

statement_list
  : statement { $$ = $1; }
  | statement_list statement { $$ = createOrAppendStmtList(context, $1, $2); }
  ;

expression_statement
  : ';' { $$ = nullptr; }
  | expression ';' { $$ = $1; }
  ;

selection_statement
  : KW_IF '(' expression ')' statement { $$ = createIf(context, $3, $5); }
  | KW_IF '(' expression ')' statement KW_ELSE statement { $$ = createIfElse(context, $3, $5, $7); }
  | KW_SWITCH '(' expression ')' compound_statement { $$ = createSwitch(context, $3, $5); }
  ;

iteration_statement
  : KW_WHILE '(' expression ')' statement { $$ = createWhile(context, $3, $5); }
  | KW_DO statement KW_WHILE '(' expression ')' ';' { $$ = createDoWhile(context, $5, $2); }
  | KW_FOR '(' declaration expression_statement ')' statement { $$ = createFor(context, $3, $4, nullptr, $6); }
  | KW_FOR '(' expression_statement expression_statement ')' statement { $$ = createFor(context, $3, $4, nullptr, $6); }
  | KW_FOR '(' declaration expression_statement expression ')' statement { $$ = createFor(context, $3, $4, $5, $7); }
  | KW_FOR '(' expression_statement expression_statement expression ')' statement { $$ = createFor(context, $3, $4, $5, $7); }
  | KW_REPEAT '(' expression ')' statement { $$ = createRepeat(context, $3, $5); }
  ;

jump_statement
  : KW_CONTINUE ';' { $$ = createCommand(context, eCONTINUE, {}); }
  | KW_BREAK ';' { $$ = createCommand(context, eBREAK, {}); }
  | KW_RETURN ';' { $$ = createCommand(context, eRETURN, {}); }
  | KW_RETURN expression ';' { $$ = createCommand(context, eRETURN, {$2}); }
  ;

translation_unit
  : %empty { $$ = nullptr; }
  /* The accepted start symbol is released by the parser, so the root leaves the stack here. */
  | external_declaration_list { *result = $1; $$ = nullptr; }
  ;

external_declaration_list
  : external_declaration { $$ = $1; }
  | external_declaration_list external_declaration { $$ = createOrAppendStmtList(context, $1, $2); }
  ;

external_declaration
  : function_definition { $$ = $1; }
  | declaration { $$ = $1; }
  | statement_list { $$ = $1; }
  ;

function_definition
  : type_specifier function_declarator compound_statement { $$ = createFunction(context, $2, $3, $1); }
  ;

%%

namespace {

std::string symbolName(yysymbol_kind_t kind) {
  switch (kind) {
    case YYSYMBOL_YYEOF:
      return "$end";
    case YYSYMBOL_YYUNDEF:
      return "$undefined";
    default:
      return yysymbol_name(kind);
  }
}

}  // namespace

static int yyreport_syntax_error(const yypcontext_t* yyctx, vornak::MivoParserContext* context,
                                 vornak::Expression** result, void* scanner) {
  const yysymbol_kind_t unexpected = yypcontext_token(yyctx);
  if (unexpected == YYSYMBOL_YYEMPTY) {
    mivo_error(context, result, scanner, "syntax error");
    return 0;
  }
  // Up to four expected tokens are named; with more the message names none.
  constexpr int maxNamed = 4;
  yysymbol_kind_t expected[maxNamed];
  const int count = yypcontext_expected_tokens(yyctx, expected, maxNamed);
  std::string message = "syntax error, unexpected " + symbolName(unexpected);
  for (int i = 0; i < count; ++i) {
    message += (i == 0 ? ", expecting " : " or ");
    message += symbolName(expected[i]);
  }
  mivo_error(context, result, scanner, message.c_str());
  return 0;
}

void mivo_error(vornak::MivoParserContext* context, vornak::Expression** result, void* scanner,
                const char* text) {
  if (std::string(text) == "memory exhausted") {
    context->raiseError("the program nests constructs too deeply to be read here (more than " +
                        std::to_string(YYMAXDEPTH) + " levels of the grammar)");
  } else {
    context->raiseError(text);
  }
  context->setSyntaxError();
}
