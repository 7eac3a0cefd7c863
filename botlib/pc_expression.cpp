// Constant expressions of #if, #elif, #eval, #evalfloat, $evalint and
// $evalfloat. Every value is carried as a 32-bit integer and a double at
// once; integer arithmetic wraps as 32-bit unsigned arithmetic, and a
// division that has no 32-bit result is an error rather than a trap.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "botlib/lib_services.h"
#include "botlib/pc_local.h"

namespace {

// Both limits count over the whole expression, not per parenthesis level, because slots of the
// fixed arrays are never handed out again once used. A 65th value or operator is reported as an
// error.
constexpr int MAX_VALUES = 64;
constexpr int MAX_OPERATORS = 64;

// An operand in a doubly linked list kept in source order. A result is written back into its left
// operand, and unlinking the used neighbour is what shortens the list.
struct value_t {
  int intvalue;
  double floatvalue;
  int parentheses;
  value_t *prev;
  value_t *next;
};

// An operator in its own list, also in source order. Operators and values are matched purely by
// position, so both lists must shrink in step.
struct operator_t {
  int op;
  int priority;
  // Nesting depth at which the operator stood. Parentheses are not stored as entries; this number
  // alone carries the grouping, and a deeper operator beats any priority outside it.
  int parentheses;
  operator_t *prev;
  operator_t *next;
};

// A larger number binds tighter; only the comparison between neighbours matters. A new operator
// needs an entry here, in IsOperator and in the switch that computes results, and in the list
// refused for floating point if it has no meaning there.
int PC_OperatorPriority(int op) {
  switch (op) {
    case P_MUL: case P_DIV: case P_MOD: return 15;
    case P_ADD: case P_SUB: return 14;
    case P_LOGIC_AND: return 7;
    case P_LOGIC_OR: return 6;
    case P_LOGIC_GEQ: case P_LOGIC_LEQ: case P_LOGIC_GREATER: case P_LOGIC_LESS: return 12;
    case P_LOGIC_EQ: case P_LOGIC_UNEQ: return 11;
    case P_LOGIC_NOT: case P_BIN_NOT: return 16;
    case P_BIN_AND: return 10;
    case P_BIN_OR: return 8;
    case P_BIN_XOR: return 9;
    case P_RSHIFT: case P_LSHIFT: return 13;
    case P_COLON: case P_QUESTIONMARK: return 5;
    default: return 0;
  }
}

// Tells operators from other punctuation. ++ and -- are accepted here so that PC_EvaluateTokens
// can refuse them with a message of their own.
bool IsOperator(int op) {
  switch (op) {
    case P_LOGIC_AND: case P_LOGIC_OR: case P_LOGIC_GEQ: case P_LOGIC_LEQ: case P_LOGIC_EQ: case P_LOGIC_UNEQ:
    case P_RSHIFT: case P_LSHIFT: case P_MUL: case P_DIV: case P_MOD: case P_ADD: case P_SUB: case P_BIN_AND:
    case P_BIN_OR: case P_BIN_XOR: case P_BIN_NOT: case P_LOGIC_NOT: case P_LOGIC_GREATER: case P_LOGIC_LESS:
    case P_COLON: case P_QUESTIONMARK: case P_INC: case P_DEC:
      return true;
    default:
      return false;
  }
}

// Brings an unsigned result back to int with the same bits, so that overflow happens in unsigned
// arithmetic, where it is defined. 2147483647 + 1 becomes 2147483648u and comes back as
// -2147483648.
int Wrap(uint32_t value) { return static_cast<int>(value); }

// The rest of the line (or of a parenthesised run) as a token list; names
// that are defines are expanded into it.
struct collector_t {
  script_token_t *first = nullptr;
  script_token_t *last = nullptr;
  // Set from the word "defined" until the next name has been collected. A "(" in between leaves it
  // set, so X stays unexpanded in both "defined X" and "defined(X)".
  int defined = 0;
};

// Appends a copy, since callers read each token into one local variable that the next read
// overwrites. The copies belong to the collector's list, which the caller must release with
// PC_FreeTokenList on success and on error alike.
void Collect(collector_t *c, const script_token_t *token) {
  script_token_t *t = PC_CopyToken(token);
  if (c->last) {
    c->last->next = t;
  } else {
    c->first = t;
  }
  c->last = t;
}

// 1 to go on, 0 on an error; names and the word "defined" as the
// evaluator's collection treats them.
int CollectName(pc_source_t *source, collector_t *c, script_token_t *token) {
  // The name after "defined" must reach the parser as written: expanding it would test the
  // define's contents instead, and an unknown name is no error here.
  if (c->defined) {
    c->defined = 0;
    Collect(c, token);
    return 1;
  }
  if (!strcmp(token->string, "defined")) {
    c->defined = 1;
    Collect(c, token);
    return 1;
  }
  pc_define_t *define = PC_FindHashedDefine(source->definehash, token->string);
  if (!define) {
    SourceError(source, "can't evaluate %s, not defined", token->string);
    return 0;
  }
  define = PC_ExpandableDefine(source, token);
  if (!define) {
    // Inside its own expansion the name stays a name, which the parser
    // then refuses.
    Collect(c, token);
    return 1;
  }
  // Nothing is collected on this path. The expansion goes into the source, and the caller's read
  // loop picks its tokens up from there, so defines inside it pass through this function again.
  return PC_ExpandDefineIntoSource(source, token, define);
}

// Fills in what every result token shares and clears the rest. Both whitespace pointers get the
// same position, so the token has no whitespace in front of it. The caller still sets the text,
// subtype and values; the sign token also replaces the type.
void MakeResultToken(pc_source_t *source, script_token_t *token) {
  memset(token, 0, sizeof(script_token_t));
  token->whitespace_p = source->scriptstack->script_p;
  token->endwhitespace_p = source->scriptstack->script_p;
  token->line = source->scriptstack->line;
  token->linescrossed = 0;
  token->type = TOKEN_NUMBER;
}

// Puts the integer result in front of the unread list: its magnitude, and
// a "-" in front of it when it is negative.
void UnreadIntegerResult(pc_source_t *source, int value) {
  script_token_t token;
  MakeResultToken(source, &token);
  // Negating in unsigned arithmetic also works for the smallest int: -2147483648 gives the
  // magnitude 2147483648, which int could not hold.
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  snprintf(token.string, sizeof(token.string), "%u", magnitude);
  token.subtype = NUMBER_INTEGER | NUMBER_LONG | NUMBER_DECIMAL;
  token.intvalue = magnitude;
  token.floatvalue = magnitude;
  PC_UnreadSourceToken(source, &token);
  // The sign is unread after the number because each unread token goes in front of the last one.
  // For -5 the number 5 goes back first, then "-", and the next reads give "-" and 5.
  if (value < 0) UnreadSignToken(source);
}

// Works like UnreadIntegerResult, but the text holds only two decimals while floatvalue keeps the
// full magnitude: -2.125 leaves a "-" and a number whose floatvalue is 2.125.
void UnreadFloatResult(pc_source_t *source, double value) {
  script_token_t token;
  MakeResultToken(source, &token);
  double magnitude = fabs(value);
  snprintf(token.string, sizeof(token.string), "%1.2f", static_cast<double>(static_cast<float>(magnitude)));
  token.subtype = NUMBER_FLOAT | NUMBER_LONG | NUMBER_DECIMAL;
  token.floatvalue = magnitude;
  // Converting a double that is out of range for the integer type is undefined, so the whole part
  // is first reduced modulo 2^32: 4294967298.5 gives 2. Infinity and NaN have no such remainder
  // and give 0.
  token.intvalue =
      std::isfinite(magnitude) ? static_cast<uint32_t>(static_cast<uint64_t>(fmod(trunc(magnitude), 4294967296.0))) : 0;
  PC_UnreadSourceToken(source, &token);
  if (value < 0) UnreadSignToken(source);
}

}  // namespace

void UnreadSignToken(pc_source_t *source) {
  script_token_t token;
  MakeResultToken(source, &token);
  token.string[0] = '-';
  token.string[1] = 0;
  token.type = TOKEN_PUNCTUATION;
  token.subtype = P_SUB;
  PC_UnreadSourceToken(source, &token);
}

// Works in two passes. The first checks the syntax and sorts the tokens into a value list and an
// operator list; the second applies one operator per round until none is left. Returns 1 with the
// result, or 0 with the outputs set to zero after reporting an error. Either output pointer may be
// null. The token list is only read and stays the caller's.
int PC_EvaluateTokens(pc_source_t *source, script_token_t *tokens, int *intvalue, double *floatvalue, int integer) {
  value_t value_heap[MAX_VALUES];
  operator_t operator_heap[MAX_OPERATORS];
  int numvalues = 0;
  int numoperators = 0;
  value_t *firstvalue = nullptr;
  value_t *lastvalue = nullptr;
  operator_t *firstoperator = nullptr;
  operator_t *lastoperator = nullptr;
  int parentheses = 0;
  // Says whether an operand has just ended. It separates binary minus from a sign, and catches two
  // values in a row, a missing left operand and a trailing operator.
  int lastwasvalue = 0;
  // A sign has been read and waits for its number. Only a number may follow, so "-(3)" and "- -3"
  // are errors.
  int negativevalue = 0;
  int error = 0;

  if (intvalue) *intvalue = 0;
  if (floatvalue) *floatvalue = 0;

  // Appends a value to the list; returns false, with the error already reported, when the array is
  // full.
  auto addValue = [&](int iv, double fv) -> bool {
    if (numvalues >= MAX_VALUES) {
      SourceError(source, "out of value space\n");
      return false;
    }
    value_t *v = &value_heap[numvalues++];
    v->intvalue = iv;
    v->floatvalue = fv;
    v->parentheses = parentheses;
    v->next = nullptr;
    v->prev = lastvalue;
    if (lastvalue) {
      lastvalue->next = v;
    } else {
      firstvalue = v;
    }
    lastvalue = v;
    return true;
  };

  for (script_token_t *t = tokens; t && !error; t = t->next) {
    switch (t->type) {
      case TOKEN_NAME: {
        if (lastwasvalue || negativevalue) {
          SourceError(source, "syntax error in #if/#elif");
          error = 1;
          break;
        }
        if (strcmp(t->string, "defined")) {
          SourceError(source, "undefined name %s in #if/#elif", t->string);
          error = 1;
          break;
        }
        // Steps past "defined" inside the case, so t can become null when the tokens run out; each
        // step is checked before t is used.
        t = t->next;
        // This pair of parentheses is consumed here and never touches the nesting depth, so
        // "defined(X)" counts as one plain value, 1 or 0.
        int brace = 0;
        if (t && !strcmp(t->string, "(")) {
          brace = 1;
          t = t->next;
        }
        if (!t || t->type != TOKEN_NAME) {
          SourceError(source, "defined without name in #if/#elif");
          error = 1;
          break;
        }
        int isdefined = PC_FindHashedDefine(source->definehash, t->string) != nullptr;
        if (!addValue(isdefined, isdefined)) {
          error = 1;
          break;
        }
        if (brace) {
          t = t->next;
          if (!t || strcmp(t->string, ")")) {
            SourceError(source, "defined without ) in #if/#elif");
            error = 1;
            break;
          }
        }
        lastwasvalue = 1;
        break;
      }
      case TOKEN_NUMBER: {
        if (lastwasvalue) {
          SourceError(source, "syntax error in #if/#elif");
          error = 1;
          break;
        }
        // Subtracting from 0u negates without signed overflow: -2147483648 arrives as the
        // magnitude 2147483648 and becomes the smallest int.
        uint32_t iv = negativevalue ? 0u - t->intvalue : t->intvalue;
        double fv = static_cast<double>(negativevalue ? -t->floatvalue : t->floatvalue);
        if (!addValue(Wrap(iv), fv)) {
          error = 1;
          break;
        }
        negativevalue = 0;
        lastwasvalue = 1;
        break;
      }
      case TOKEN_PUNCTUATION: {
        if (negativevalue) {
          SourceError(source, "misplaced minus sign in #if/#elif");
          error = 1;
          break;
        }
        if (t->subtype == P_PARENTHESESOPEN) {
          parentheses++;
          break;
        }
        if (t->subtype == P_PARENTHESESCLOSE) {
          parentheses--;
          // Checked at every ")" and not just at the end, so ")1(" is refused although its
          // parentheses balance.
          if (parentheses < 0) {
            SourceError(source, "too many ) in #if/#elsif");
            error = 1;
          }
          break;
        }
        // These operators have no floating point meaning. Refusing them here is why their cases in
        // the second pass leave floatvalue alone.
        if (!integer) {
          switch (t->subtype) {
            case P_MOD: case P_BIN_NOT: case P_RSHIFT: case P_LSHIFT: case P_BIN_AND: case P_BIN_OR: case P_BIN_XOR:
              SourceError(source, "illigal operator %s on floating point operands\n", t->string);
              error = 1;
              break;
            default:
              break;
          }
          if (error) break;
        }
        if (!IsOperator(t->subtype)) {
          SourceError(source, "invalid operator %s in #if/#elif", t->string);
          error = 1;
          break;
        }
        if (t->subtype == P_INC || t->subtype == P_DEC) {
          SourceError(source, "++ or -- used in #if/#elif");
          error = 1;
          break;
        }
        // A minus with no value before it is a sign and makes no operator. In "5 - -3" the first
        // minus follows 5 and becomes a subtraction, the second is a sign, and the result is 8.
        if (t->subtype == P_SUB && !lastwasvalue) {
          negativevalue = 1;
          break;
        }
        // The two prefix operators must not follow a value, while all others need one on their
        // left. That makes "1 + !0" valid and "1 ! 0" and "1 + * 2" errors.
        bool unary = t->subtype == P_BIN_NOT || t->subtype == P_LOGIC_NOT;
        if (unary && lastwasvalue) {
          SourceError(source, "! or ~ after value in #if/#elif");
          error = 1;
          break;
        }
        if (!unary && !lastwasvalue) {
          SourceError(source, "operator %s after operator in #if/#elif", t->string);
          error = 1;
          break;
        }
        if (numoperators >= MAX_OPERATORS) {
          SourceError(source, "out of operator space\n");
          error = 1;
          break;
        }
        operator_t *o = &operator_heap[numoperators++];
        o->op = t->subtype;
        o->priority = PC_OperatorPriority(t->subtype);
        o->parentheses = parentheses;
        o->next = nullptr;
        o->prev = lastoperator;
        if (lastoperator) {
          lastoperator->next = o;
        } else {
          firstoperator = o;
        }
        lastoperator = o;
        lastwasvalue = 0;
        break;
      }
      default:
        SourceError(source, "unknown %s in #if/#elif", t->string);
        error = 1;
        break;
    }
    // Leaves before the loop header reads t->next, which would go through a null pointer when
    // "defined" used up the list.
    if (error || !t) break;
  }
  if (!error) {
    // Also catches an empty list and a lone sign, since neither ever sets lastwasvalue.
    if (!lastwasvalue) {
      SourceError(source, "trailing operator in #if/#elif");
      error = 1;
    } else if (parentheses) {
      SourceError(source, "too many ( in #if/#elif");
      error = 1;
    }
  }

  // Holds the condition between handling a "?" and its ":", as the two are separate operators.
  // There is one slot, so only one "?" can be pending at a time.
  int gotquestmarkvalue = 0;
  int questmarkintvalue = 0;
  double questmarkfloatvalue = 0;
  // Each round removes one operator, and for a binary one also a value. For 2+3*4 the first round
  // turns 3*4 into 12 and the second gives 14.
  while (!error && firstoperator) {
    value_t *v = firstvalue;
    operator_t *o;
    // Finds the first operator that its right neighbour does not outrank, moving v along to that
    // operator's left operand. In (2+3)*4 the "+" is deeper than the "*" and goes first, giving
    // 20.
    for (o = firstoperator; o->next; o = o->next) {
      if (o->parentheses > o->next->parentheses) break;
      // With >= equal priorities run from left to right: 8-3-2 becomes 5-2 and then 3. A plain >
      // would compute 3-2 first and give 7.
      if (o->parentheses == o->next->parentheses && o->priority >= o->next->priority) break;
      // A prefix operator has no left operand, so passing it must not use up a value; otherwise v
      // would point one value too far for all later operators.
      if (o->op != P_LOGIC_NOT && o->op != P_BIN_NOT) v = v->next;
      if (!v) break;
    }
    bool unary = o->op == P_LOGIC_NOT || o->op == P_BIN_NOT;
    if (!v || (!unary && !v->next)) {
      SourceError(source, "mising values in #if/#elif");
      error = 1;
      break;
    }
    value_t *v1 = v;
    value_t *v2 = v->next;
    uint32_t a = static_cast<uint32_t>(v1->intvalue);
    // v2 is null when a prefix operator works on the last value. The binary cases can use v2
    // freely because of the check above.
    uint32_t b = v2 ? static_cast<uint32_t>(v2->intvalue) : 0;
    switch (o->op) {
      case P_LOGIC_NOT:
        v1->intvalue = !v1->intvalue;
        v1->floatvalue = !v1->floatvalue;
        break;
      case P_BIN_NOT:
        v1->intvalue = Wrap(~a);
        break;
      case P_MUL:
        v1->intvalue = Wrap(a * b);
        v1->floatvalue *= v2->floatvalue;
        break;
      case P_DIV:
      case P_MOD:
        if (!v2->intvalue || (o->op == P_DIV && v2->floatvalue == 0)) {
          SourceError(source, "divide by zero in #if/#elif\n");
          error = 1;
          break;
        }
        // The remainder is covered too: in C++ it is undefined whenever the quotient does not fit
        // in an int, and -2147483648 / -1 would be 2147483648.
        if (v1->intvalue == INT_MIN && v2->intvalue == -1) {
          SourceError(source, "integer overflow in #if/#elif: %d %s -1", INT_MIN, o->op == P_DIV ? "/" : "%");
          error = 1;
          break;
        }
        if (o->op == P_DIV) {
          v1->intvalue /= v2->intvalue;
          v1->floatvalue /= v2->floatvalue;
        } else {
          v1->intvalue %= v2->intvalue;
        }
        break;
      case P_ADD:
        v1->intvalue = Wrap(a + b);
        v1->floatvalue += v2->floatvalue;
        break;
      case P_SUB:
        v1->intvalue = Wrap(a - b);
        v1->floatvalue -= v2->floatvalue;
        break;
      case P_LOGIC_AND:
        // Both sides are already computed by now, so there is no short circuit: "0 && 1/0" ends in
        // the divide by zero error.
        v1->intvalue = v1->intvalue && v2->intvalue;
        v1->floatvalue = v1->floatvalue && v2->floatvalue;
        break;
      case P_LOGIC_OR:
        v1->intvalue = v1->intvalue || v2->intvalue;
        v1->floatvalue = v1->floatvalue || v2->floatvalue;
        break;
      case P_LOGIC_GEQ:
        v1->intvalue = v1->intvalue >= v2->intvalue;
        v1->floatvalue = v1->floatvalue >= v2->floatvalue;
        break;
      case P_LOGIC_LEQ:
        v1->intvalue = v1->intvalue <= v2->intvalue;
        v1->floatvalue = v1->floatvalue <= v2->floatvalue;
        break;
      case P_LOGIC_EQ:
        v1->intvalue = v1->intvalue == v2->intvalue;
        v1->floatvalue = v1->floatvalue == v2->floatvalue;
        break;
      case P_LOGIC_UNEQ:
        v1->intvalue = v1->intvalue != v2->intvalue;
        v1->floatvalue = v1->floatvalue != v2->floatvalue;
        break;
      case P_LOGIC_GREATER:
        v1->intvalue = v1->intvalue > v2->intvalue;
        v1->floatvalue = v1->floatvalue > v2->floatvalue;
        break;
      case P_LOGIC_LESS:
        v1->intvalue = v1->intvalue < v2->intvalue;
        v1->floatvalue = v1->floatvalue < v2->floatvalue;
        break;
      case P_RSHIFT:
        // Only the low five bits of the count are used, since shifting a 32-bit value by 32 or
        // more is undefined. A count of 33 shifts by 1.
        v1->intvalue >>= (v2->intvalue & 31);
        break;
      case P_LSHIFT:
        v1->intvalue = Wrap(a << (b & 31));
        break;
      case P_BIN_AND:
        v1->intvalue &= v2->intvalue;
        break;
      case P_BIN_OR:
        v1->intvalue |= v2->intvalue;
        break;
      case P_BIN_XOR:
        v1->intvalue ^= v2->intvalue;
        break;
      case P_COLON:
        if (!gotquestmarkvalue) {
          SourceError(source, ": without ? in #if/#elif");
          error = 1;
          break;
        }
        if (integer) {
          // v1 holds the value before the ":" and v2 the one after it. For "0 ? 2 : 3" the saved
          // condition is 0, so 3 is copied over 2 and v1 survives as the result.
          if (!questmarkintvalue) v1->intvalue = v2->intvalue;
        } else {
          if (questmarkfloatvalue == 0) v1->floatvalue = v2->floatvalue;
        }
        gotquestmarkvalue = 0;
        break;
      case P_QUESTIONMARK:
        // A second "?" before the ":" is refused, but parentheses make it work: in "1 ? (0 ? 2 :
        // 3) : 4" the inner pair is deeper, finishes first and frees the slot, and the result is
        // 3.
        if (gotquestmarkvalue) {
          SourceError(source, "? after ? in #if/#elif");
          error = 1;
          break;
        }
        questmarkintvalue = v1->intvalue;
        questmarkfloatvalue = v1->floatvalue;
        gotquestmarkvalue = 1;
        break;
      default:
        break;
    }
    if (error) break;
    // Take the used values and the operator out of the lists.
    if (!unary) {
      // The result normally sits in v1, so v2 goes. A "?" has saved its condition and yields no
      // value, so there v1 goes, leaving the two alternatives side by side for the ":".
      value_t *gone = o->op == P_QUESTIONMARK ? v1 : v2;
      if (gone->prev) {
        gone->prev->next = gone->next;
      } else {
        firstvalue = gone->next;
      }
      if (gone->next) gone->next->prev = gone->prev;
    }
    if (o->prev) {
      o->prev->next = o->next;
    } else {
      firstoperator = o->next;
    }
    if (o->next) o->next->prev = o->prev;
  }
  if (error) {
    if (intvalue) *intvalue = 0;
    if (floatvalue) *floatvalue = 0;
    return 0;
  }
  if (firstvalue) {
    if (intvalue) *intvalue = firstvalue->intvalue;
    if (floatvalue) *floatvalue = firstvalue->floatvalue;
  }
  return 1;
}

// Evaluates what PC_ReadLine still delivers: collects the tokens, then hands them to
// PC_EvaluateTokens. A nonzero integer selects integer rules. The collected list is freed on every
// way out.
int PC_Evaluate(pc_source_t *source, int *intvalue, double *floatvalue, int integer) {
  if (intvalue) *intvalue = 0;
  if (floatvalue) *floatvalue = 0;
  script_token_t token;
  if (!PC_ReadLine(source, &token)) {
    SourceError(source, "no value after #if/#elif");
    return 0;
  }
  collector_t c;
  do {
    if (token.type == TOKEN_NAME) {
      if (!CollectName(source, &c, &token)) {
        PC_FreeTokenList(c.first);
        return 0;
      }
    } else if (token.type == TOKEN_NUMBER || token.type == TOKEN_PUNCTUATION) {
      Collect(&c, &token);
    } else {
      SourceError(source, "can't evaluate %s", token.string);
      PC_FreeTokenList(c.first);
      return 0;
    }
  } while (PC_ReadLine(source, &token));
  int ok = PC_EvaluateTokens(source, c.first, intvalue, floatvalue, integer);
  PC_FreeTokenList(c.first);
  return ok;
}

// Like PC_Evaluate, but takes its expression from between parentheses, so what follows the closing
// one stays unread.
int PC_DollarEvaluate(pc_source_t *source, int *intvalue, double *floatvalue, int integer) {
  if (intvalue) *intvalue = 0;
  if (floatvalue) *floatvalue = 0;
  script_token_t token;
  if (!PC_ReadSourceToken(source, &token) || strcmp(token.string, "(")) {
    SourceError(source, "no leading ( after $evalint/$evalfloat");
    return 0;
  }
  if (!PC_ReadSourceToken(source, &token)) {
    SourceError(source, "nothing to evaluate");
    return 0;
  }
  collector_t c;
  // Starts at 1 for the "(" already read. In "((1+2)*3)" the inner pair moves it to 2 and back to
  // 1 and is collected; the last ")" brings it to 0 and ends the loop without being collected.
  int indent = 1;
  do {
    if (token.type == TOKEN_NAME) {
      if (!CollectName(source, &c, &token)) {
        PC_FreeTokenList(c.first);
        return 0;
      }
    } else if (token.type == TOKEN_NUMBER || token.type == TOKEN_PUNCTUATION) {
      if (!strcmp(token.string, "(")) {
        indent++;
      } else if (!strcmp(token.string, ")")) {
        if (--indent <= 0) break;
      }
      Collect(&c, &token);
    } else {
      SourceError(source, "can't evaluate %s", token.string);
      PC_FreeTokenList(c.first);
      return 0;
    }
  } while (PC_ReadSourceToken(source, &token));
  int ok = PC_EvaluateTokens(source, c.first, intvalue, floatvalue, integer);
  PC_FreeTokenList(c.first);
  return ok;
}

int PC_Directive_if(pc_source_t *source) {
  int value;
  if (!PC_Evaluate(source, &value, nullptr, 1)) return 0;
  // A zero result marks the block to be skipped. After a failed evaluation nothing is pushed.
  PC_PushIndent(source, CONDITION_IF, value == 0);
  return 1;
}

int PC_Directive_elif(pc_source_t *source) {
  int type, skip;
  PC_PopIndent(source, &type, &skip);
  // An #elif is accepted only if the popped entry has a type and that type is not #else.
  if (!type || type == CONDITION_ELSE) {
    SourceError(source, "misplaced #elif");
    return 0;
  }
  int value;
  if (!PC_Evaluate(source, &value, nullptr, 1)) return 0;
  PC_PushIndent(source, CONDITION_ELIF, value == 0);
  return 1;
}

// Replaces the expression by its value: the result goes back in front of the source, to be read
// like ordinary tokens. "#eval 2-5" leaves "-" and 3.
int PC_Directive_eval(pc_source_t *source) {
  int value;
  if (!PC_Evaluate(source, &value, nullptr, 1)) return 0;
  UnreadIntegerResult(source, value);
  return 1;
}

int PC_Directive_evalfloat(pc_source_t *source) {
  double value;
  // The last argument 0 selects floating point rules, so %, ~, shifts and bitwise operators are
  // errors here, and "?:" tests the floating point condition.
  if (!PC_Evaluate(source, nullptr, &value, 0)) return 0;
  UnreadFloatResult(source, value);
  return 1;
}

// Differs from #eval only in where the expression ends: at the matching ")".
int PC_DollarDirective_evalint(pc_source_t *source) {
  int value;
  if (!PC_DollarEvaluate(source, &value, nullptr, 1)) return 0;
  UnreadIntegerResult(source, value);
  return 1;
}

int PC_DollarDirective_evalfloat(pc_source_t *source) {
  double value;
  if (!PC_DollarEvaluate(source, nullptr, &value, 0)) return 0;
  UnreadFloatResult(source, value);
  return 1;
}
