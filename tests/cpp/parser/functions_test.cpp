/*
 * Checks how user functions are registered, found by signature and given their parameters. A
 * Program supplies a global scope over a filled static scope; functions are added to it, or to a
 * scope below it, with a name, a signature text and a return type. Lookups compare argument types
 * and climb to the enclosing scopes. A function's arguments and body come from the parsed tree or
 * are added one by one, and its own scope is rebuilt from the argument list on reset.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "parser/mivo_parse_fixture.hpp"
#include "support/message_of.hpp"
#include "qvAWG/qvAWGCompilerLib/scope/Resources.hpp"
#include "qvAWG/qvAWGCompilerLib/scope/StaticResources.hpp"
#include "qvAWG/qvAWGUtils/CompilerStageExceptions.hpp"

namespace vornak {
namespace {

using test::messageOf;

struct Program {
  Program() {
    AWGCompilerConfig config;
    config.deviceType = AWG_DEVICE_MORSK_SG;
    // Warnings are dropped, as no test here looks at them.
    staticScope = std::make_shared<StaticResources>([](const std::string&) {});
    staticScope->init(config, getDeviceConstants(AWG_DEVICE_MORSK_SG));
    global = std::make_shared<GlobalResources>(staticScope);
  }
  std::shared_ptr<StaticResources> staticScope;
  std::shared_ptr<GlobalResources> global;
};

TEST(MivoUserFunctions, overloads_match_var_const_and_cvar_but_not_string_or_count) {
  Program program;
  program.global->addFunction("f", "(var)", VAR_TYPE_VOID);
  auto& g = *program.global;
  // One definition taking a var also answers calls with a const or a cvar, so these types need no
  // overloads of their own.
  EXPECT_NE(g.getFunction("f", "(const)"), nullptr);
  EXPECT_NE(g.getFunction("f", "(cvar)"), nullptr);
  EXPECT_EQ(g.getFunction("f", "(string)"), nullptr);
  EXPECT_EQ(g.getFunction("f", "(var, var)"), nullptr);
  // Definitions clash when they match, not just when their texts are equal: "(const)" is refused
  // because "(var)" already covers it, while "(string)" below becomes a second overload.
  EXPECT_EQ(messageOf<ResourcesException>([&] { g.addFunction("f", "(const)", VAR_TYPE_VOID); }),
            "tried to define 'f' but it is already defined");
  g.addFunction("f", "(string)", VAR_TYPE_VOID);
  EXPECT_EQ(g.getPossibleFunctions("f"), (std::vector<std::string>{"f(var)", "f(string)"}));

  g.addFunction("h", "()", VAR_TYPE_VOID);
  EXPECT_NE(g.getFunction("h", ""), nullptr);
  EXPECT_NE(g.getFunction("h", "()"), nullptr);
}

TEST(MivoUserFunctions, lookups_climb_from_inner_scopes_nearest_first) {
  Program program;
  auto inner = program.global->createSubScope("if-body");
  program.global->addFunction("f", "(wave)", VAR_TYPE_VOID);
  inner->addFunction("f", "(const)", VAR_TYPE_CONST);
  EXPECT_EQ(inner->getPossibleFunctions("f"), (std::vector<std::string>{"f(const)", "f(wave)"}));
  EXPECT_TRUE(inner->functionExists("f", ""));
  EXPECT_TRUE(inner->functionExists("f", "(wave)"));
  // The global scope holds only f(wave) at this point, which does not accept a var.
  EXPECT_FALSE(program.global->functionExists("f", "(var)"));
  EXPECT_FALSE(program.global->hasMain());
  inner->addFunction("main", "()", VAR_TYPE_VOID);
  // A main defined in an inner scope does not count; hasMain becomes true once the global scope
  // has its own.
  EXPECT_FALSE(program.global->hasMain());
  program.global->addFunction("main", "()", VAR_TYPE_VOID);
  EXPECT_TRUE(program.global->hasMain());
}

TEST(MivoUserFunctions, parameters_come_from_the_parsed_definition) {
  Program program;
  const auto parsed = test::parseCollecting("var f(var a, const b, string s) { return a; }");
  ASSERT_NE(parsed.root, nullptr);
  auto function = program.global->addFunction("f", "(var, const, string)", VAR_TYPE_VAR);
  // A program of one statement has that statement as its root, so these are the slots of the
  // function node: 0 head, 1 parameters, 2 body, 3 return type.
  function->addArguments(parsed.root->children[1]);
  function->addBody(parsed.root->children[2]);
  // The function keeps a node of its own for the body, not the parsed one.
  EXPECT_NE(function->body, parsed.root->children[2]);
  EXPECT_EQ(function->body->commandType, eRETURN);
  ASSERT_EQ(function->arguments.size(), 3u);
  EXPECT_EQ(function->arguments[1].name, "b");
  EXPECT_EQ(function->arguments[1].type, VAR_TYPE_CONST);
  // A parameter counts as set as soon as it is added, before any call has given it a value.
  EXPECT_TRUE(function->scope->constIsSet("b"));
  EXPECT_EQ(function->scope->name, "f");

  function->scope->addVar("local", VAR_SUB_TYPE_NONE);
  // Resetting drops locals and builds the scope again from arguments, so "local" goes and the
  // three parameters return, marked initialized. The scope's name changes from the bare name to
  // the full signature.
  function->resetScope();
  EXPECT_EQ(function->scope->name, "f(var, const, string)");
  ASSERT_EQ(function->scope->variables.size(), 3u);
  for (const auto& variable : function->scope->variables) {
    EXPECT_TRUE(variable.initialized) << variable.name;
  }
  EXPECT_EQ(function->scope->getVariable("local"), nullptr);
  EXPECT_EQ(function->scope->getReturnType(), VAR_TYPE_VAR);
  // A var parameter gets its register at first use.
  const auto reg = function->scope->getRegister("a");
  EXPECT_GT(reg, 0);
  // The register is assigned once; a second request returns the same number.
  EXPECT_EQ(function->scope->getRegister("a"), reg);
  function->scope->updateConst("b", 3.0, VAR_SUB_TYPE_ARG, true);
  EXPECT_EQ(function->scope->readConst("b", eOUT).value.toDouble(), 3.0);
}

TEST(MivoUserFunctions, refused_parameters_leave_the_argument_list_as_it_was) {
  Program program;
  auto constant = program.global->addFunction("k", "(var)", VAR_TYPE_CONST);
  EXPECT_EQ(messageOf<ResourcesException>([&] { constant->addArgument("a", VAR_TYPE_VAR); }),
            "function 'k' can't have a var argument with a const return value");
  // The check comes before the list changes, so a caller that catches the exception still has a
  // consistent function.
  EXPECT_TRUE(constant->arguments.empty());
  EXPECT_EQ(messageOf<ResourcesException>([&] { constant->addArgument("v", VAR_TYPE_VOID); }),
            "invalid argument type void in function 'k'; expects argument 'v' to be const, cvar, "
            "string, wave or var");
  constant->addArgument("c", VAR_TYPE_CVAR);
  // Parameter names must be unique whatever their types: "c" as a const clashes with "c" as a
  // cvar, and the list stays at one entry.
  EXPECT_EQ(messageOf<ResourcesException>([&] { constant->addArgument("c", VAR_TYPE_CONST); }),
            "tried to define 'c' but it is already defined");
  EXPECT_EQ(constant->arguments.size(), 1u);
  auto voidFunction = program.global->addFunction("v", "(var)", VAR_TYPE_VOID);
  EXPECT_NO_THROW(voidFunction->addArgument("a", VAR_TYPE_VAR));
}

}  // namespace
}  // namespace vornak
