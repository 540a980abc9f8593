import { runPageScript } from './pageSteps'

runPageScript(window)
