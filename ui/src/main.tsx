import "./theme/styles.css";
import "./views/main/main-view.css";
import { startPage } from "./shell/page";

startPage();
