// A function with three handlers for one try block, for the check that
// annotated_tables.py reads which type each handler catches
// (check_compiler_tables.sh compiles it to annotated assembly, and never
// links it). The call site's action chain must name them in their order:
// First, Second, Third. The compiler lists their types in the table
// backwards from its end, so that only a function with more than one type
// shows the table read the wrong way round; the demo's has one.

struct First {};
struct Second {};
struct Third {};

void mayThrow();

int handlerOrder()
{
    try {
        mayThrow();
    } catch (const First&) {
        return 1;
    } catch (const Second&) {
        return 2;
    } catch (const Third&) {
        return 3;
    }
    return 0;
}
