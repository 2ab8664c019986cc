#pragma once
// The capability registry: the MTEF template selector and variation pairs that
// render correctly in MathType, which node each template carries, and the
// admission pass (TMathContext::AdmitTemplateProfiles) that turns every node
// outside the registry into red literal text.
#include <cstdint>
#include <functional>

#include "mathconv/MathModel.h"

// Whether the (selector, variation) pair is in the registry.
bool IsTemplateAdmitted(int32_t Selector, int32_t Variation);

// The template that carries Node; false when a character, a line, a matrix, a
// pile, an embellishment or nothing carries it (the outputs then mean nothing).
bool GetNodeTemplate(const TMathNode* Node, int32_t& Selector, int32_t& Variation);

// An inline summation sign without operand that is not explicitly set beside.
bool IsSummationPrescriptBase(const TMathNode* Node);

// Whether Node may stand as the base of native prescripts set in Style.
bool IsAtomicPrescriptBase(const TMathNode* Node, TMathStyle Style);

// An integral with limits above and below, or a sum with side limits, whose
// template the registry refuses.
bool IsOperatorPlacementUnadmitted(const TMathNode* Node);

// Row flattening: nil entries go, nested rows are spliced in (their colour
// passes to items without one), adjacent text runs of the same colour, style
// and script level merge. CountStep is called once per examined entry and per
// spliced item; a merged text longer than MaxOutputChars raises
// meResourceLimit with LengthMessage.
void FlattenRow(TMathNode* Row, int32_t MaxOutputChars, const char16_t* LengthMessage,
                const std::function<void()>& CountStep);
