// Steps the precompiler's source reading, its defines and its expression
// evaluator share; private to those three files.
#pragma once

#include "botlib/precompiler.h"

// Token copies on the library's memory; running out is fatal.
script_token_t *PC_CopyToken(const script_token_t *token);
// Joins the string token next onto the string token into: into's text
// without its closing quote, then next's without its opening one. An
// escaped zero character ends a string's text before its closing quote;
// only what a text shows is joined, so the result is always one quoted
// text. 0, with into unchanged, when the result would be longer than
// maxLength characters.
int PC_JoinStringTokens(script_token_t *into, const script_token_t *next, size_t maxLength);
void PC_FreeToken(script_token_t *token);
void PC_FreeTokenList(script_token_t *token);

int PC_ReadSourceToken(pc_source_t *source, script_token_t *token);
void PC_UnreadSourceToken(pc_source_t *source, const script_token_t *token);
int PC_ReadLine(pc_source_t *source, script_token_t *token);
int PC_WhiteSpaceBeforeToken(const script_token_t *token);
void PC_ClearTokenWhiteSpace(script_token_t *token);
void PC_PushIndent(pc_source_t *source, int type, int skip);
void PC_PopIndent(pc_source_t *source, int *type, int *skip);

// Defines
int PC_NameHash(const char *name);
void PC_AddDefineToHash(pc_define_t *define, pc_define_t **definehash);
pc_define_t *PC_FindHashedDefine(pc_define_t **definehash, const char *name);
pc_define_t *PC_FindDefine(pc_define_t *defines, const char *name);
int PC_FindDefineParm(const pc_define_t *define, const char *name);
void PC_FreeDefine(pc_define_t *define);
pc_define_t *PC_CopyDefine(pc_source_t *source, const pc_define_t *define);
void PC_AddGlobalDefinesToSource(pc_source_t *source);
pc_define_t *PC_DefineFromString(const char *string);
void PC_PrintDefineHashTable(pc_define_t **definehash);
// The fixed defines __LINE__, __FILE__, __DATE__ and __TIME__; nothing adds
// them to a source.
void PC_AddBuiltinDefines(pc_source_t *source);
// The define a name token stands for, or none when the name is no define
// or the token came out of that define's own expansion.
pc_define_t *PC_ExpandableDefine(pc_source_t *source, const script_token_t *token);
int PC_ExpandDefine(pc_source_t *source, script_token_t *deftoken, pc_define_t *define, script_token_t **firsttoken,
                    script_token_t **lasttoken);
// Expands one use and puts the expansion in front of the unread list; 0
// when the expansion failed, was empty or passed the limits.
int PC_ExpandDefineIntoSource(pc_source_t *source, script_token_t *deftoken, pc_define_t *define);

// Directives of the defines and of the evaluator
int PC_Directive_define(pc_source_t *source);
int PC_Directive_undef(pc_source_t *source);
int PC_Directive_if(pc_source_t *source);
int PC_Directive_elif(pc_source_t *source);
int PC_Directive_eval(pc_source_t *source);
int PC_Directive_evalfloat(pc_source_t *source);
int PC_DollarDirective_evalint(pc_source_t *source);
int PC_DollarDirective_evalfloat(pc_source_t *source);

int PC_EvaluateTokens(pc_source_t *source, script_token_t *tokens, int *intvalue, double *floatvalue, int integer);
int PC_Evaluate(pc_source_t *source, int *intvalue, double *floatvalue, int integer);
int PC_DollarEvaluate(pc_source_t *source, int *intvalue, double *floatvalue, int integer);
void UnreadSignToken(pc_source_t *source);
