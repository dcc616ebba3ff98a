/*
 * A table of reply texts, each paired with the compact JSON that the client is expected to make of
 * it. The rows cover two repairs, a missing comma between objects in an array and a bare nan or
 * inf turned into null, and the near misses that must stay faults.
 */
#pragma once

#include <QByteArray>
#include <QVector>

// Reply texts and what the client makes of them; kept apart from the test class because
// moc does not read raw string literals.
struct BareParseCase {
    const char *name;
    QByteArray text;
    QByteArray expected; // compact JSON, or empty for the empty object
};

// Expected texts list their keys in QJsonObject's sorted order, not in the order of the input: the
// row with keys "m", "S" and "n" therefore expects "S" first, since capitals sort before small
// letters.
inline QVector<BareParseCase> bareParseCases()
{
    return {
        {"valid", QByteArray(R"({"a":1})"), QByteArray(R"({"a":1})")},
        {"missing comma between objects", QByteArray(R"({"STATS":[{"a":1}{"b":2}],"id":1})"), QByteArray(R"({"STATS":[{"a":1},{"b":2}],"id":1})")},
        {"missing comma with blank", QByteArray("{\"S\":[{\"a\":1} \n{\"b\":2}]}"), QByteArray(R"({"S":[{"a":1},{"b":2}]})")},
        {"bare nan", QByteArray(R"({"MHS av":nan,"x":[inf,-inf,-nan]})"), QByteArray(R"({"MHS av":null,"x":[null,null,null]})")},
        {"capitals", QByteArray(R"({"a":NaN,"b":Inf})"), QByteArray(R"({"a":null,"b":null})")},
        {"both faults", QByteArray(R"({"S":[{"t":nan}{"t":1}]})"), QByteArray(R"({"S":[{"t":null},{"t":1}]})")},
        {"text inside strings untouched", QByteArray(R"({"m":"}{ nan","S":[{}{}],"n":"inf"})"), QByteArray(R"({"S":[{},{}],"m":"}{ nan","n":"inf"})")},
        {"escaped quote in string", QByteArray(R"({"m":"a\"}{","v":nan})"), QByteArray(R"({"m":"a\"}{","v":null})")},
        {"word that only starts like nan", QByteArray(R"({"a":nano})"), QByteArray()},
        {"infinity is not repaired", QByteArray(R"({"a":Infinity})"), QByteArray()},
        {"trailing garbage stays a fault", QByteArray(R"({"a":1}"})"), QByteArray()},
        {"two top-level objects", QByteArray(R"({"a":1}{"b":2})"), QByteArray()},
        {"array", QByteArray("[1,2]"), QByteArray()},
        {"empty", QByteArray(), QByteArray()},
    };
}

